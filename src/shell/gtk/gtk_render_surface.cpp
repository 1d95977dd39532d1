// The video surface on a Wayland display, drawing mpv's pictures through libmpv's render API. A Wayland
// client cannot hand another program (or mpv's own window code) a part of its window, so mpv renders
// into a framebuffer of ours instead; on X11 the native child window stays (gtk_video_surface.cpp), as
// it costs less there.
//
// Where the compositor offers subsurfaces, the pictures go to a surface of the video's own
// (gtk_video_subsurface.cpp) and a plain widget holds its place in the overlay: GTK lays it out, shows,
// hides and stacks it like any surface, paints it black below the video and hands it the pointer; the
// subsurface follows it. Otherwise the surface is a GtkGLArea over the web view. Once a GL area is in
// it, GTK 3 paints the whole window with OpenGL, and where EGL has no buffer age (Mesa's software EGL
// on Wayland) every picture repaints, uploads and swaps the whole window, not only the area: the small
// picture then costs about what the window's size costs. (Mesa's thread count: software_gl_threads.h.)
//
// A picture is drawn only when mpv says one is due: mpv's update callback, on mpv's own thread, only
// flags and queues a wake-up here (MpvRenderSurface). The subsurface then draws and presents it at
// once, outside GTK's frames; the GL area asks GTK for a frame (auto-render is off). The render
// context is made with the surface's GL context current once the player is attached (after its
// mpv_initialize, before its first loadfile) and freed in the widget's unrealize, while that context
// is still there, or when the player is detached before its instance is destroyed.
//
// mpv has no window to read the pointer from, so the widget passes motion, buttons and the wheel on as
// mpv's input commands (which the player queues for its owner thread), and it hides the pointer after
// the same pause as mpv's own cursor-autohide. Keys stay with the web view, which keeps the focus.

#include "shell/gtk/gtk_render_surface.h"

#include "shell/gtk/gtk_shell.h"
#include "shell/gtk/gtk_video_subsurface.h"
#include "shell/gtk/gtk_window_entry.h"
#include "shell/mpv_render_surface.h"

#include <epoxy/egl.h>
#include <epoxy/gl.h>
#include <gdk/gdkwayland.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

namespace tideloom {

namespace {

// As mpv's cursor-autohide in the player's options.
constexpr unsigned cursor_autohide_ms = 1500;

void* gl_proc_address(void*, char const* name) { return reinterpret_cast<void*>(eglGetProcAddress(name)); }

}

struct GtkRenderTarget {
    GtkWidget* area { nullptr }; // the GtkGLArea, or the widget holding the subsurface's place
    std::unique_ptr<VideoSubsurface> subsurface;
    bool picture_due { false }; // the subsurface shows again or at a new size: drawn at GTK's next paint
    std::optional<MpvRenderSurface> surface;
    GdkWindow* pointer_window { nullptr }; // the widget's input window, where the pointer was last seen
    guint cursor_timer { 0 };
    pointer_commands::WheelSteps wheel;

    ~GtkRenderTarget()
    {
        if (cursor_timer)
            g_source_remove(cursor_timer);
    }

    // Runs `work(gl)` with the GL context current; false when there is none (not realized, or GL failed).
    template<typename Work>
    bool with_gl(Work&& work)
    {
        if (!gtk_widget_get_realized(area))
            return false;
        if (subsurface)
            return subsurface->with_context([&] { work(subsurface->gl_info()); });
        if (!GTK_IS_GL_AREA(area)) // a subsurface's place whose subsurface has gone
            return false;
        gtk_gl_area_make_current(GTK_GL_AREA(area));
        if (gtk_gl_area_get_error(GTK_GL_AREA(area)))
            return false;
        GlContextInfo info { gl_proc_address, nullptr };
        auto* display = gtk_widget_get_display(area);
        if (GDK_IS_WAYLAND_DISPLAY(display))
            info.wl_display = gdk_wayland_display_get_wl_display(display);
        work(info);
        return true;
    }

    // Draws the picture onto the subsurface and shows it, with its context current. A buffer left at
    // the old size by a resize goes first, so the picture shown is the one at the new size (in a swap,
    // where both wait for the window's commit, only that one shows).
    void present_picture()
    {
        for (int tries = 0; tries < 2; ++tries) {
            bool sized = subsurface->buffer_has_size();
            if (!surface->draw(0, subsurface->buffer_width(), subsurface->buffer_height())) {
                glClearColor(0, 0, 0, 1);
                glClear(GL_COLOR_BUFFER_BIT);
            }
            subsurface->present();
            if (sized)
                break;
        }
        picture_due = false;
    }

    // The UI thread's answer to mpv's update callback.
    void on_wake()
    {
        // Every render call needs the GL context current.
        with_gl([&](GlContextInfo const&) {
            bool shown = gtk_widget_get_mapped(area);
            if (!surface->updated(shown))
                return;
            if (subsurface)
                present_picture();
            else
                gtk_gl_area_queue_render(GTK_GL_AREA(area));
        });
    }

    void show_cursor()
    {
        if (cursor_timer) {
            g_source_remove(cursor_timer);
            cursor_timer = 0;
        }
        if (pointer_window)
            gdk_window_set_cursor(pointer_window, nullptr);
    }

    void pointer_seen(GdkWindow* window)
    {
        show_cursor();
        pointer_window = window;
        cursor_timer = g_timeout_add(cursor_autohide_ms, +[](gpointer self) -> gboolean {
            auto* target = static_cast<GtkRenderTarget*>(self);
            target->cursor_timer = 0;
            if (target->pointer_window) {
                auto* blank = gdk_cursor_new_for_display(gdk_window_get_display(target->pointer_window), GDK_BLANK_CURSOR);
                gdk_window_set_cursor(target->pointer_window, blank);
                g_object_unref(blank);
            }
            return G_SOURCE_REMOVE;
        }, this);
    }
};

namespace {

char const* const target_key = "tideloom-render-target";

using TargetHolder = std::shared_ptr<GtkRenderTarget>;

void realized(GtkWidget*, GtkRenderTarget* target)
{
    target->with_gl([&](GlContextInfo const& gl) {
        if (auto made = target->surface->realized(gl); !made)
            std::fprintf(stderr, "TideLoom: %s\n", made.error().c_str());
    });
}

void unrealized(GtkWidget*, GtkRenderTarget* target)
{
    // Before the GL context the render context was made with goes (the area's own unrealize, or the
    // subsurface's end).
    if (target->subsurface) {
        target->subsurface->with_context([&] { target->surface->unrealized(); });
        target->subsurface.reset();
    } else if (GTK_IS_GL_AREA(target->area)) {
        gtk_gl_area_make_current(GTK_GL_AREA(target->area));
        target->surface->unrealized();
    }
    target->show_cursor();
    target->pointer_window = nullptr;
}

gboolean render(GtkGLArea* area, GdkGLContext*, GtkRenderTarget* target)
{
    // GTK draws the area through a framebuffer of its own, bound now; it is not the default one (0).
    GLint framebuffer = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &framebuffer);
    int scale = gtk_widget_get_scale_factor(GTK_WIDGET(area));
    int width = gtk_widget_get_allocated_width(GTK_WIDGET(area)) * scale;
    int height = gtk_widget_get_allocated_height(GTK_WIDGET(area)) * scale;
    if (!target->surface->draw(framebuffer, width, height)) {
        // Nothing of the page shows before the first picture.
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    return TRUE;
}

// A new size: mpv renders the last picture again at it.
void resized(GtkWidget* area, GdkRectangle*, GtkRenderTarget*) { gtk_gl_area_queue_render(GTK_GL_AREA(area)); }

// Where the widget lies in the window's own surface, in logical pixels.
std::optional<GdkRectangle> place_in_window(GtkWidget* widget, GdkRectangle const& in_overlay, GtkWidget* overlay)
{
    auto* toplevel = gtk_widget_get_toplevel(widget);
    int x = 0;
    int y = 0;
    if (!gtk_widget_is_toplevel(toplevel) || !gtk_widget_translate_coordinates(overlay, toplevel, in_overlay.x, in_overlay.y, &x, &y))
        return std::nullopt;
    GtkAllocation frame;
    gtk_widget_get_allocation(toplevel, &frame);
    return GdkRectangle { x + frame.x, y + frame.y, in_overlay.width, in_overlay.height };
}

// The subsurface follows the widget holding its place: moved now (shown at the window's next commit,
// in this frame) and, at a new size, drawn again when GTK paints the widget.
void placeholder_allocated(GtkWidget* widget, GdkRectangle* allocation, GtkRenderTarget* target)
{
    auto* overlay = gtk_widget_get_parent(widget);
    if (!target->subsurface || !overlay)
        return;
    int x = 0;
    int y = 0;
    if (!gtk_widget_translate_coordinates(widget, overlay, 0, 0, &x, &y))
        return;
    auto place = place_in_window(widget, { x, y, allocation->width, allocation->height }, overlay);
    if (place && target->subsurface->place(place->x, place->y, place->width, place->height, gtk_widget_get_scale_factor(widget)))
        target->picture_due = true;
}

// Paints the place black in the window (what shows at the subsurface's edges and before its first
// picture) and brings the subsurface's picture up to date, just before GTK commits the window.
gboolean placeholder_drawn(GtkWidget*, cairo_t* cr, GtkRenderTarget* target)
{
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_paint(cr);
    if (target->subsurface && (target->picture_due || !target->subsurface->shown()) && gtk_widget_get_mapped(target->area))
        target->with_gl([&](GlContextInfo const&) { target->present_picture(); });
    return TRUE;
}

void placeholder_mapped(GtkWidget* widget, GtkRenderTarget* target)
{
    target->picture_due = true;
    gtk_widget_queue_draw(widget);
}

void placeholder_unmapped(GtkWidget*, GtkRenderTarget* target)
{
    if (target->subsurface)
        target->subsurface->hide();
}

gboolean motion(GtkWidget* area, GdkEventMotion* event, GtkRenderTarget* target)
{
    target->pointer_seen(event->window);
    target->surface->pointer(pointer_commands::motion(event->x, event->y, gtk_widget_get_scale_factor(area)));
    return TRUE;
}

// GTK 3 sends no motion for a pointer that arrives without moving (the surface shown under a still
// pointer), and may drop a motion that Weston sends together with the enter: the arrival itself tells
// mpv where the pointer is, so its controller shows and the pointer's hiding starts.
gboolean entered(GtkWidget* area, GdkEventCrossing* event, GtkRenderTarget* target)
{
    target->pointer_seen(event->window);
    target->surface->pointer(pointer_commands::motion(event->x, event->y, gtk_widget_get_scale_factor(area)));
    return FALSE;
}

gboolean button(GtkWidget* area, GdkEventButton* event, GtkRenderTarget* target)
{
    // GTK reports a double click as a third event after the two presses; mpv finds it in the presses.
    if (event->type != GDK_BUTTON_PRESS && event->type != GDK_BUTTON_RELEASE)
        return TRUE;
    target->pointer_seen(event->window);
    target->surface->pointer(pointer_commands::motion(event->x, event->y, gtk_widget_get_scale_factor(area)));
    if (auto command = pointer_commands::button(event->button, event->type == GDK_BUTTON_PRESS))
        target->surface->pointer(std::move(*command));
    return TRUE;
}

gboolean scroll(GtkWidget*, GdkEventScroll* event, GtkRenderTarget* target)
{
    target->pointer_seen(event->window);
    int steps = 0;
    if (event->direction == GDK_SCROLL_UP)
        steps = -1;
    else if (event->direction == GDK_SCROLL_DOWN)
        steps = 1;
    else if (event->direction == GDK_SCROLL_SMOOTH)
        steps = target->wheel.add(event->delta_y);
    for (int i = 0; i < std::abs(steps); ++i)
        target->surface->pointer(pointer_commands::wheel(steps < 0));
    return TRUE;
}

gboolean left(GtkWidget*, GdkEventCrossing* event, GtkRenderTarget* target)
{
    // Moving onto a child of the area's own window is no leaving.
    if (event->detail == GDK_NOTIFY_INFERIOR)
        return FALSE;
    target->show_cursor();
    target->wheel.reset();
    target->surface->pointer(pointer_commands::left());
    return FALSE;
}

}

bool uses_render_target(GdkDisplay* display) { return GDK_IS_WAYLAND_DISPLAY(display); }

Result<GtkWidget*> create_render_surface(GtkWidget* toplevel)
{
    auto subsurface = VideoSubsurface::create(toplevel);
    if (!subsurface) {
        static bool said = false;
        if (!said) {
            said = true;
            std::fprintf(stderr, "TideLoom: the video draws through the window's OpenGL, not a surface of its own: %s\n",
                subsurface.error().c_str());
        }
    }
    auto* area = subsurface ? gtk_drawing_area_new() : gtk_gl_area_new();
    auto holder = std::make_shared<GtkRenderTarget>();
    holder->area = area;
    if (subsurface)
        holder->subsurface = std::move(subsurface).value();
    std::weak_ptr<GtkRenderTarget> weak = holder;
    // Called on mpv's thread, also from within mpv's own calls: it only queues (never runs at once).
    holder->surface.emplace([weak] {
        g_idle_add_full(G_PRIORITY_DEFAULT, +[](gpointer data) -> gboolean {
            if (auto target = static_cast<std::weak_ptr<GtkRenderTarget>*>(data)->lock())
                target->on_wake();
            return G_SOURCE_REMOVE;
        }, new std::weak_ptr<GtkRenderTarget>(weak), +[](gpointer data) { delete static_cast<std::weak_ptr<GtkRenderTarget>*>(data); });
    });
    auto* target = holder.get();
    // The widget keeps its state until it is finalized, after its unrealize.
    g_object_set_data_full(G_OBJECT(area), target_key, new TargetHolder(std::move(holder)),
        +[](gpointer data) { delete static_cast<TargetHolder*>(data); });

    gtk_widget_add_events(area, GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK
            | GDK_SCROLL_MASK | GDK_SMOOTH_SCROLL_MASK | GDK_ENTER_NOTIFY_MASK | GDK_LEAVE_NOTIFY_MASK);
    g_signal_connect_after(area, "realize", G_CALLBACK(realized), target);
    g_signal_connect(area, "unrealize", G_CALLBACK(unrealized), target);
    if (target->subsurface) {
        g_signal_connect_after(area, "size-allocate", G_CALLBACK(placeholder_allocated), target);
        g_signal_connect(area, "draw", G_CALLBACK(placeholder_drawn), target);
        g_signal_connect_after(area, "map", G_CALLBACK(placeholder_mapped), target);
        g_signal_connect(area, "unmap", G_CALLBACK(placeholder_unmapped), target);
    } else {
        gtk_gl_area_set_auto_render(GTK_GL_AREA(area), FALSE);
        gtk_gl_area_set_has_alpha(GTK_GL_AREA(area), FALSE);
        g_signal_connect(area, "render", G_CALLBACK(render), target);
        g_signal_connect(area, "size-allocate", G_CALLBACK(resized), target);
    }
    g_signal_connect(area, "motion-notify-event", G_CALLBACK(motion), target);
    g_signal_connect(area, "button-press-event", G_CALLBACK(button), target);
    g_signal_connect(area, "button-release-event", G_CALLBACK(button), target);
    g_signal_connect(area, "scroll-event", G_CALLBACK(scroll), target);
    g_signal_connect(area, "enter-notify-event", G_CALLBACK(entered), target);
    g_signal_connect(area, "leave-notify-event", G_CALLBACK(left), target);
    return area;
}

GtkRenderTarget* render_target_of(GtkWidget* surface)
{
    auto* holder = surface ? static_cast<TargetHolder*>(g_object_get_data(G_OBJECT(surface), target_key)) : nullptr;
    return holder ? holder->get() : nullptr;
}

Status attach_renderer(GtkRenderTarget& target, VideoRenderer renderer)
{
    Status attached;
    bool with_context = target.with_gl([&](GlContextInfo const& gl) { attached = target.surface->attach(std::move(renderer), gl); });
    if (with_context)
        return attached;
    if (gtk_widget_get_realized(target.area)) {
        auto* error = GTK_IS_GL_AREA(target.area) ? gtk_gl_area_get_error(GTK_GL_AREA(target.area)) : nullptr;
        return fail(std::string("the video surface has no OpenGL: ") + (error ? error->message : "unknown"));
    }
    return target.surface->attach(std::move(renderer), std::nullopt);
}

void detach_renderer(GtkRenderTarget& target, uint64_t player)
{
    // A render context exists only where the GL context does.
    if (!target.with_gl([&](GlContextInfo const&) { target.surface->detach(player); }))
        target.surface->detach(player);
}

void raise_render_target(GtkRenderTarget& target, GtkRenderTarget* other)
{
    if (target.subsurface && other && other->subsurface)
        target.subsurface->place_above(*other->subsurface);
}

bool swap_render_targets(GtkRenderTarget& incoming, GtkRenderTarget& outgoing, GdkRectangle place_in_overlay, GtkWidget* overlay)
{
    if (!incoming.subsurface || !outgoing.subsurface)
        return false;
    auto place = place_in_window(incoming.area, place_in_overlay, overlay);
    if (!place)
        return false;
    // Both wait for the window's commit, which shows them in one frame: the incoming picture above the
    // outgoing one's place, and the outgoing one gone.
    incoming.subsurface->set_synchronized(true);
    outgoing.subsurface->set_synchronized(true);
    incoming.subsurface->place(place->x, place->y, place->width, place->height, gtk_widget_get_scale_factor(incoming.area));
    incoming.with_gl([&](GlContextInfo const&) { incoming.present_picture(); });
    outgoing.subsurface->hide();
    incoming.subsurface->place_above(*outgoing.subsurface);
    incoming.subsurface->commit_window();
    incoming.subsurface->set_synchronized(false);
    outgoing.subsurface->set_synchronized(false);
    return true;
}

// Here rather than beside the X11 surface: X11's headers make `Status` a macro.
Status GtkShell::attach_video_renderer(std::string_view label, VideoSurfaceId surface, VideoRenderer renderer)
{
    auto* entry = find_window(label);
    auto* target = entry ? render_target_of(entry->video_surface(surface)) : nullptr;
    if (!target)
        return fail("the video surface draws no pictures itself");
    return attach_renderer(*target, std::move(renderer));
}

void GtkShell::detach_video_renderer(std::string_view label, VideoSurfaceId surface, uint64_t player)
{
    auto* entry = find_window(label);
    if (auto* target = entry ? render_target_of(entry->video_surface(surface)) : nullptr)
        detach_renderer(*target, player);
}

}
