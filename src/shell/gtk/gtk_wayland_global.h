#pragma once

// One of the compositor's globals, bound by the program itself: GTK 3 binds only the globals it uses and
// hands none of the others out.

#include <wayland-client.h>

#include <cstdint>

namespace tideloom {

struct WaylandGlobal {
    wl_event_queue* queue { nullptr }; // the bound object's queue, kept as long as the object
    void* object { nullptr };          // null when the compositor offers no such global
};

// Binds `interface` at `version` through a registry on an event queue of its own, with one round trip
// on the calling thread (the UI thread, which GTK's own start-up blocks in the same way). The queue is
// the bound object's and never dispatched: only objects without events are bound this way.
WaylandGlobal bind_wayland_global(wl_display* display, wl_interface const& interface, uint32_t version);

}
