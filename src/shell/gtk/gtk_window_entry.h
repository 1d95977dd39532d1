#pragma once

// One window of the GTK shell with its web view, and what the shell tracks about it. UI thread only.

#include "records/window_state.h"
#include "shell/shell.h"
#include "shell/video_surface_layout.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <array>
#include <optional>

namespace tideloom {

class GtkShell;

struct GtkWindowEntry {
    GtkShell* shell { nullptr };
    WindowSpec spec;
    GtkWindow* window { nullptr };
    WebKitWebView* web_view { nullptr };
    GtkOverlay* overlay { nullptr }; // holds the web view; the video surfaces are laid over it
    // Each made on first use and kept for the life of the window (see VideoSurfaceId).
    std::array<GtkWidget*, 2> video_surfaces {};
    // Which of them shows where, in the overlay's logical pixels, and which lies on top.
    VideoSurfaceLayout video_layout;

    GtkWidget*& video_surface(VideoSurfaceId id) { return video_surfaces[id == VideoSurfaceId::First ? 0 : 1]; }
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
