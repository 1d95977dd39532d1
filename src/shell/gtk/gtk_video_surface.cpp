// The video surface on GTK: a native X11 child window in the window's GtkOverlay, above the web view.
//
// The native player is handed the XID of this window as its `wid` and creates its own drawing window
// inside it, which it sizes from ours and on which it selects the mouse events itself. So ours has to
// be a real X11 window (GTK 3 widgets normally draw into their top-level window and have no XID of
// their own), has to follow the client area in device pixels, and has to stay out of the way of that
// foreign child: X hands a click to the deepest window that asked for it, which is the player's, and
// only what falls on our own window reaches GTK. The surface is not pass-through in the overlay, so
// the web view never sees clicks meant for the video.
//
// The surface is black in GTK's drawing and as the X window's background, so nothing of the page shows
// before the first frame. It never takes the keyboard focus: the page handles keys while the video
// plays, so the focus goes back to the web view whenever the surface is shown.
//
// Hiding unmaps the X window, so the page shows through. A hidden surface is still kept at the size
// of the client area, so that it is right at the moment it is mapped again.

#include "shell/gtk/gtk_shell.h"
#include "shell/gtk/gtk_window_entry.h"

#include <gdk/gdkx.h>
#include <X11/Xlib.h>

namespace tideloom {

namespace {

// Tests find the surface by this name; the main window carries the program's name.
constexpr char const* surface_name = "TideLoom Video";

gboolean paint_black(GtkWidget*, cairo_t* cr, gpointer)
{
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_paint(cr);
    return TRUE;
}

// Gives the surface's X window the size of the client area now. GTK lays out only a shown overlay
// child, and only on its next layout pass, so a hidden surface would otherwise be mapped at the size
// the window had when it was last shown. The overlay fills the client area.
void cover_client_area(GtkWindowEntry& entry)
{
    auto* surface = gtk_widget_get_window(entry.video_surface);
    if (!surface)
        return;
    GtkAllocation area;
    gtk_widget_get_allocation(GTK_WIDGET(entry.overlay), &area);
    if (area.width > 0 && area.height > 0)
        gdk_window_move_resize(surface, 0, 0, area.width, area.height);
}

Result<GtkWidget*> create_surface(GtkWindowEntry& entry)
{
    if (!entry.overlay)
        return fail("the window has no place for video");
    if (!GDK_IS_X11_DISPLAY(gtk_widget_get_display(GTK_WIDGET(entry.window))))
        return fail("native video needs an X11 display; this session is not running on X11");

    auto* surface = gtk_drawing_area_new();
    gtk_widget_set_can_focus(surface, FALSE);
    gtk_widget_set_halign(surface, GTK_ALIGN_FILL);
    gtk_widget_set_valign(surface, GTK_ALIGN_FILL);
    gtk_widget_set_margin_start(surface, 0);
    gtk_widget_set_margin_end(surface, 0);
    gtk_widget_set_margin_top(surface, 0);
    gtk_widget_set_margin_bottom(surface, 0);
    gtk_widget_set_no_show_all(surface, TRUE); // showing the window again must not show the video with it
    g_signal_connect(surface, "draw", G_CALLBACK(paint_black), nullptr);
    gtk_overlay_add_overlay(entry.overlay, surface);
    gtk_overlay_set_overlay_pass_through(entry.overlay, surface, FALSE);

    gtk_widget_realize(surface);
    auto* window = gtk_widget_get_window(surface);
    if (!window || !gdk_window_ensure_native(window)) {
        gtk_widget_destroy(surface);
        return fail("the video surface could not get a native window");
    }
    auto* display = GDK_WINDOW_XDISPLAY(window);
    auto xid = GDK_WINDOW_XID(window);
    XStoreName(display, xid, surface_name);
    XSetWindowBackground(display, xid, BlackPixel(display, DefaultScreen(display)));
    return surface;
}

}

void GtkShell::minimize(std::string_view label)
{
    post_to_ui([this, label = std::string(label)] {
        if (auto* entry = find_window(label))
            gtk_window_iconify(entry->window);
    });
}

Result<NativeWindowHandle> GtkShell::show_video_surface(std::string_view label, bool visible)
{
    auto* entry = find_window(label);
    if (!entry)
        return fail("window " + std::string(label) + " not found");
    if (!entry->video_surface) {
        auto made = create_surface(*entry);
        if (!made)
            return fail(made.error());
        entry->video_surface = *made;
    }

    cover_client_area(*entry);
    if (visible) {
        gtk_widget_show(entry->video_surface);
        gtk_widget_grab_focus(GTK_WIDGET(entry->web_view));
    } else {
        gtk_widget_hide(entry->video_surface);
    }
    return static_cast<NativeWindowHandle>(GDK_WINDOW_XID(gtk_widget_get_window(entry->video_surface)));
}

void GtkShell::hide_video_surface(std::string_view label)
{
    auto* entry = find_window(label);
    if (entry && entry->video_surface)
        gtk_widget_hide(entry->video_surface);
}

void GtkShell::fit_video_surface(std::string_view label)
{
    auto* entry = find_window(label);
    if (entry && entry->video_surface)
        cover_client_area(*entry);
}

// FIXME: the small picture's placement is being built.
void GtkShell::place_video_surface(std::string_view, SurfaceRect) { }

}
