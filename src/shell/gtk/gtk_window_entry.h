#pragma once

// One window of the GTK shell with its web view, and what the shell tracks about it. UI thread only.

#include "records/window_state.h"
#include "shell/shell.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <optional>

namespace tideloom {

class GtkShell;

struct GtkWindowEntry {
    GtkShell* shell { nullptr };
    WindowSpec spec;
    GtkWindow* window { nullptr };
    WebKitWebView* web_view { nullptr };
    GtkOverlay* overlay { nullptr };      // holds the web view; the video surface is laid over it
    GtkWidget* video_surface { nullptr }; // made on first use, kept for the life of the window
    // Where the small picture was placed, in the overlay's logical pixels; empty while the surface
    // covers the client area.
    std::optional<GdkRectangle> video_place;
    uint64_t document { 0 };   // the web view's top-level documents so far: every commit starts a new one
    bool fullscreen { false }; // last requested or reported, whichever came later
    bool maximized { false };
    bool failing_load { false }; // fail_load stopped the load under way, whose end is not reported yet
    gulong first_paint_draw { 0 }; // the web view's draw handler waiting for the first document's picture
    WindowGeometry normal_geometry {}; // size and position while neither maximized nor fullscreen
};

// Whether the desktop is a Wayland session: the window is a Wayland surface, or goes through XWayland.
bool in_wayland_session(GtkWindow* window);

// Builds the window and web view for `entry->spec` and shows it.
Status build_gtk_window(GtkWindowEntry& entry, std::optional<WindowGeometry> const& saved);

}
