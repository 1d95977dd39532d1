/*
 * Finds one compositor global by interface name: the announcements reach on_global during one
 * blocking round trip, and the object bound there comes back through a Search on the stack.
 */
#include "shell/gtk/gtk_wayland_global.h"

#include <string_view>

namespace tideloom {

namespace {

struct Search {
    wl_interface const* interface;
    uint32_t version;
    void* object { nullptr };
};

void on_global(void* data, wl_registry* registry, uint32_t name, char const* interface, uint32_t)
{
    auto* search = static_cast<Search*>(data);
    // Only the first match is bound, so a second global of the same interface cannot overwrite the
    // pointer.
    if (std::string_view(interface) == search->interface->name && !search->object)
        search->object = wl_registry_bind(registry, name, search->interface, search->version);
}

void on_global_remove(void*, wl_registry*, uint32_t) { }

wl_registry_listener const listener { on_global, on_global_remove };

}

WaylandGlobal bind_wayland_global(wl_display* display, wl_interface const& interface, uint32_t version)
{
    WaylandGlobal bound;
    bound.queue = wl_display_create_queue(display);
    // The registry on the queue of its own, so that the round trip handles no event of GTK's.
    auto* wrapper = static_cast<wl_display*>(wl_proxy_create_wrapper(display));
    // The display keeps its own queue; the registry inherits this one from the wrapper, and the
    // bound object from the registry.
    wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(wrapper), bound.queue);
    wl_registry* registry = wl_display_get_registry(wrapper);
    wl_proxy_wrapper_destroy(wrapper);
    Search search { &interface, version };
    wl_registry_add_listener(registry, &listener, &search);
    // Globals are announced before the round trip's reply, so the search is complete here.
    wl_display_roundtrip_queue(display, bound.queue);
    // The listener data points at the local `search`, so the registry must go before this returns.
    wl_registry_destroy(registry);
    bound.object = search.object;
    return bound;
}

}
