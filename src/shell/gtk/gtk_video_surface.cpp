// The video surface on GTK: a native X11 child window in the window's GtkOverlay, above the web view.
// (On a Wayland display the overlay holds a widget that keeps the place of a subsurface of the video's
// own, or a GtkGLArea, and mpv's pictures are drawn through the render API: gtk_render_surface.cpp.
// Placing, showing and hiding are the same for all.)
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
//
// Each window has two such surfaces (VideoSurfaceId), so that the next stream can open in one while the
// other still shows the last picture; a swap moves the incoming one to the outgoing one's place, raises
// it and hides the other in one UI task, so GTK's next frame and X's next exposure see only the new
// picture in the old place. Which one shows where is VideoSurfaceLayout's to say; this file moves the
// widgets and their windows to match.
//
// The small picture is the same surface placed over the page's video frame. The overlay asks where
// each child goes at every layout ("get-child-position"); while a place is set the answer is that
// place, so resizing the window leaves the picture where the page put it, and a place partly or
// wholly outside the client area, even at negative coordinates, is kept as it is.

#include "shell/gtk/gtk_render_surface.h"
#include "shell/gtk/gtk_shell.h"
#include "shell/gtk/gtk_window_entry.h"
#include "shell/surface_place.h"

#include <gdk/gdkx.h>
#include <X11/Xlib.h>

namespace tideloom {

namespace {

// Tests find the surfaces by these names; the main window carries the program's name.
char const* surface_name(VideoSurfaceId id) { return id == VideoSurfaceId::First ? "TideLoom Video" : "TideLoom Video 2"; }

gboolean paint_black(GtkWidget*, cairo_t* cr, gpointer)
{
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_paint(cr);
    return TRUE;
}

// The overlay keeps each of its children in a GDK window of its own, which it moves at layout; that
// window is the one to move and raise. Without one, the surface's own window.
GdkWindow* outer_window(GtkWindowEntry& entry, GtkWidget* widget)
{
    auto* surface = gtk_widget_get_window(widget);
    auto* holder = surface ? gdk_window_get_parent(surface) : nullptr;
    return holder && holder != gtk_widget_get_window(GTK_WIDGET(entry.overlay)) ? holder : surface;
}

// Moves the surface's X window to `place` (logical pixels of the overlay) now. GTK lays out only a
// shown overlay child, and only on its next layout pass, so a hidden surface would otherwise be mapped
// where it was when it was last shown; the layout pass that follows agrees with this.
void move_surface(GtkWindowEntry& entry, GtkWidget* widget, GdkRectangle place)
{
    auto* surface = gtk_widget_get_window(widget);
    if (!surface || place.width <= 0 || place.height <= 0)
        return;
    GtkAllocation area;
    gtk_widget_get_allocation(GTK_WIDGET(entry.overlay), &area);
    // The holder goes to the place and the surface fills it.
    auto* holder = outer_window(entry, widget);
    if (holder != surface) {
        gdk_window_move_resize(holder, area.x + place.x, area.y + place.y, place.width, place.height);
        gdk_window_move_resize(surface, 0, 0, place.width, place.height);
    } else {
        gdk_window_move_resize(surface, area.x + place.x, area.y + place.y, place.width, place.height);
    }
}

// Moves the surface to where the layout has it, the client area or the small picture's place, now.
void move_to_layout(GtkWindowEntry& entry, VideoSurfaceId id)
{
    auto* widget = entry.video_surface(id);
    if (auto place = entry.video_layout[id].place) {
        move_surface(entry, widget, { place->x, place->y, place->width, place->height });
    } else {
        GtkAllocation area;
        gtk_widget_get_allocation(GTK_WIDGET(entry.overlay), &area);
        move_surface(entry, widget, { 0, 0, area.width, area.height });
    }
    // The overlay asks again where it goes (position_surface).
    gtk_widget_queue_resize(widget);
}

// Shows the surface on top of the web view and of the other surface. The overlay shows its children's
// windows again at every layout, in the order of its children, which raises each in turn: so the
// surface becomes its last child, and is raised now for what X or GTK draw before that layout. The
// surface cannot take the focus, so the web view keeps the keyboard.
void show_on_top(GtkWindowEntry& entry, VideoSurfaceId id)
{
    auto* widget = entry.video_surface(id);
    gtk_overlay_reorder_overlay(entry.overlay, widget, -1);
    gtk_widget_show(widget);
    if (auto* outer = outer_window(entry, widget))
        gdk_window_raise(outer);
    // A subsurface of the video's own lies above the window, in an order of its own.
    if (auto* target = render_target_of(widget))
        raise_render_target(*target, render_target_of(entry.video_surface(other_video_surface(id))));
}

// The overlay's layout asks where its children go: a small picture stays at its place; otherwise the
// surface fills the overlay as its alignment says.
gboolean position_surface(GtkOverlay*, GtkWidget* child, GdkRectangle* allocation, GtkWindowEntry* entry)
{
    for (auto id : { VideoSurfaceId::First, VideoSurfaceId::Second }) {
        if (child != entry->video_surface(id))
            continue;
        auto place = entry->video_layout[id].place;
        if (!place)
            return FALSE;
        *allocation = { place->x, place->y, place->width, place->height };
        return TRUE;
    }
    return FALSE;
}

Result<GtkWidget*> create_surface(GtkWindowEntry& entry, VideoSurfaceId id)
{
    if (!entry.overlay)
        return fail("the window has no place for video");
    auto* display = gtk_widget_get_display(GTK_WIDGET(entry.window));
    bool render_target = uses_render_target(display);
    if (!render_target && !GDK_IS_X11_DISPLAY(display))
        return fail("native video needs an X11 or a Wayland display");

    auto* surface = render_target ? create_render_surface(GTK_WIDGET(entry.window)).value_or(nullptr) : gtk_drawing_area_new();
    if (!surface)
        return fail("the video surface could not be made");
    gtk_widget_set_can_focus(surface, FALSE);
    gtk_widget_set_halign(surface, GTK_ALIGN_FILL);
    gtk_widget_set_valign(surface, GTK_ALIGN_FILL);
    gtk_widget_set_margin_start(surface, 0);
    gtk_widget_set_margin_end(surface, 0);
    gtk_widget_set_margin_top(surface, 0);
    gtk_widget_set_margin_bottom(surface, 0);
    gtk_widget_set_no_show_all(surface, TRUE); // showing the window again must not show the video with it
    // The first surface made asks the overlay's layout to come here for both.
    if (!entry.video_surface(other_video_surface(id)))
        g_signal_connect(entry.overlay, "get-child-position", G_CALLBACK(position_surface), &entry);
    gtk_overlay_add_overlay(entry.overlay, surface);
    gtk_overlay_set_overlay_pass_through(entry.overlay, surface, FALSE);

    gtk_widget_realize(surface);
    if (render_target)
        return surface;
    auto* window = gtk_widget_get_window(surface);
    if (!window || !gdk_window_ensure_native(window)) {
        gtk_widget_destroy(surface);
        return fail("the video surface could not get a native window");
    }
    g_signal_connect(surface, "draw", G_CALLBACK(paint_black), nullptr);
    auto* x_display = GDK_WINDOW_XDISPLAY(window);
    auto xid = GDK_WINDOW_XID(window);
    XStoreName(x_display, xid, surface_name(id));
    XSetWindowBackground(x_display, xid, BlackPixel(x_display, DefaultScreen(x_display)));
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

Result<VideoTarget> GtkShell::show_video_surface(std::string_view label, VideoSurfaceId id, bool visible)
{
    auto* entry = find_window(label);
    if (!entry)
        return fail("window " + std::string(label) + " not found");
    auto*& widget = entry->video_surface(id);
    if (!widget) {
        TRY_ASSIGN(widget, create_surface(*entry, id));
    }

    bool was_placed = entry->video_layout[id].place.has_value();
    entry->video_layout.show(id, visible);
    if (was_placed) {
        move_to_layout(*entry, id);
    } else {
        GtkAllocation area;
        gtk_widget_get_allocation(GTK_WIDGET(entry->overlay), &area);
        move_surface(*entry, widget, { 0, 0, area.width, area.height });
    }
    if (visible) {
        show_on_top(*entry, id);
        gtk_widget_grab_focus(GTK_WIDGET(entry->web_view));
    } else {
        gtk_widget_hide(widget);
    }
    update_idle_inhibit(*entry);
    if (render_target_of(widget))
        return VideoTarget { VideoTarget::Kind::RenderTarget, 0 };
    return VideoTarget { VideoTarget::Kind::Window, static_cast<NativeWindowHandle>(GDK_WINDOW_XID(gtk_widget_get_window(widget))) };
}

void GtkShell::hide_video_surface(std::string_view label, VideoSurfaceId id)
{
    auto* entry = find_window(label);
    if (entry && entry->video_surface(id)) {
        entry->video_layout.hide(id);
        gtk_widget_hide(entry->video_surface(id));
        update_idle_inhibit(*entry);
    }
}

void GtkShell::fit_video_surface(std::string_view label, VideoSurfaceId id)
{
    auto* entry = find_window(label);
    // A small picture is kept at its place by the overlay's layout (position_surface).
    if (entry && entry->video_surface(id) && entry->video_layout.follows_client_area(id)) {
        GtkAllocation area;
        gtk_widget_get_allocation(GTK_WIDGET(entry->overlay), &area);
        move_surface(*entry, entry->video_surface(id), { 0, 0, area.width, area.height });
        update_idle_inhibit(*entry);
    }
}

void GtkShell::place_video_surface(std::string_view label, VideoSurfaceId id, SurfaceRect rect)
{
    auto* entry = find_window(label);
    if (!entry || !entry->video_surface(id))
        return;
    auto* widget = entry->video_surface(id);
    // The page's CSS pixels times its devicePixelRatio arrive here; in overlay coordinates they are
    // divided by the scale factor and multiplied by the zoom level (see logical_surface_place).
    auto logical = logical_surface_place(rect, gtk_widget_get_scale_factor(widget), webkit_web_view_get_zoom_level(entry->web_view));
    GtkAllocation area {};
    gtk_widget_get_allocation(GTK_WIDGET(entry->overlay), &area);
    auto shown = clip_surface_place(logical, area.width, area.height);
    if (!shown) {
        // Nothing of the frame is in the window: nothing to show.
        entry->video_layout.hide(id);
        gtk_widget_hide(widget);
        update_idle_inhibit(*entry);
        return;
    }
    entry->video_layout.place(id, *shown);
    // Moved before it is mapped, so it never flashes at its old place.
    move_to_layout(*entry, id);
    show_on_top(*entry, id);
    update_idle_inhibit(*entry);
}

void GtkShell::swap_video_surfaces(std::string_view label, VideoSurfaceId incoming, VideoSurfaceId outgoing)
{
    auto* entry = find_window(label);
    if (!entry || incoming == outgoing || !entry->video_surface(incoming) || !entry->video_surface(outgoing))
        return;
    entry->video_layout.swap(incoming, outgoing);
    // All in this task, before GTK's next frame: the incoming surface is moved and mapped above the
    // outgoing one before that is unmapped, so X never exposes the page between the two either.
    // Subsurfaces of the video's own show their pictures outside GTK's frames: they change in one
    // commit of the window here.
    auto* in_target = render_target_of(entry->video_surface(incoming));
    auto* out_target = render_target_of(entry->video_surface(outgoing));
    if (in_target && out_target && entry->video_layout[incoming].visible) {
        GtkAllocation area;
        gtk_widget_get_allocation(GTK_WIDGET(entry->overlay), &area);
        auto place = entry->video_layout[incoming].place;
        GdkRectangle where = place ? GdkRectangle { place->x, place->y, place->width, place->height } : GdkRectangle { 0, 0, area.width, area.height };
        swap_render_targets(*in_target, *out_target, where, GTK_WIDGET(entry->overlay));
    }
    move_to_layout(*entry, incoming);
    if (entry->video_layout[incoming].visible)
        show_on_top(*entry, incoming);
    else
        gtk_widget_hide(entry->video_surface(incoming));
    gtk_widget_hide(entry->video_surface(outgoing));
    update_idle_inhibit(*entry);
}

}
