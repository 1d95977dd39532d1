// The video surface on a Wayland display: a GtkGLArea over the web view that draws mpv's pictures
// through libmpv's render API. A Wayland client cannot hand another program (or mpv's own window code)
// a part of its window, so mpv renders into the area's framebuffer instead; on X11 the native child
// window stays (gtk_video_surface.cpp), as it costs less there.
//
// The area draws only when mpv says a new picture is due (auto-render is off): mpv's update callback,
// on mpv's own thread, only flags and queues a wake-up here (MpvRenderSurface). The render context is
// made with the area's GL context current once the player is attached (after its mpv_initialize,
// before its first loadfile) and freed in the area's unrealize, while that context is still there,
// or when the player is detached before its instance is destroyed.
//
// Once a GL area is in it, GTK 3 paints the whole window with OpenGL, and where EGL has no buffer age
// (Mesa's software EGL on Wayland) every picture repaints, uploads and swaps the whole window, not only
// the area: the small picture then costs about what the window's size costs, not what the picture's
// does. Only a surface of the video's own (a wl_subsurface, as GTK 4's graphics offload gives) avoids
// that; with a GPU's EGL GTK repaints only what changed. (Mesa's thread count: software_gl_threads.h.)
//
// mpv has no window to read the pointer from, so the area passes motion, buttons and the wheel on as
// mpv's input commands (which the player queues for its owner thread), and it hides the pointer after
// the same pause as mpv's own cursor-autohide. Keys stay with the web view, which keeps the focus.

#include "shell/gtk/gtk_render_surface.h"

#include "shell/gtk/gtk_shell.h"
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
    GtkWidget* area { nullptr };
    std::optional<MpvRenderSurface> surface;
    GdkWindow* pointer_window { nullptr }; // the area's input window, where the pointer was last seen
    guint cursor_timer { 0 };
    pointer_commands::WheelSteps wheel;

    ~GtkRenderTarget()
    {
        if (cursor_timer)
            g_source_remove(cursor_timer);
    }

    // The GL context, current, or nothing when the area has none (not realized, or GL failed).
    std::optional<GlContextInfo> current_gl()
    {
        if (!gtk_widget_get_realized(area))
            return std::nullopt;
        gtk_gl_area_make_current(GTK_GL_AREA(area));
        if (gtk_gl_area_get_error(GTK_GL_AREA(area)))
            return std::nullopt;
        GlContextInfo info { gl_proc_address, nullptr };
        auto* display = gtk_widget_get_display(area);
        if (GDK_IS_WAYLAND_DISPLAY(display))
            info.wl_display = gdk_wayland_display_get_wl_display(display);
        return info;
    }

    // The UI thread's answer to mpv's update callback.
    void on_wake()
    {
        // Every render call needs the GL context current.
        if (!current_gl())
            return;
        if (surface->updated(gtk_widget_get_mapped(area)))
            gtk_gl_area_queue_render(GTK_GL_AREA(area));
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
    if (auto gl = target->current_gl()) {
        if (auto made = target->surface->realized(*gl); !made)
            std::fprintf(stderr, "TideLoom: %s\n", made.error().c_str());
    }
}

void unrealized(GtkWidget*, GtkRenderTarget* target)
{
    // Before the area's own unrealize, which destroys the GL context the render context was made with.
    gtk_gl_area_make_current(GTK_GL_AREA(target->area));
    target->surface->unrealized();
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

gboolean motion(GtkWidget* area, GdkEventMotion* event, GtkRenderTarget* target)
{
    target->pointer_seen(event->window);
    target->surface->pointer(pointer_commands::motion(event->x, event->y, gtk_widget_get_scale_factor(area)));
    return TRUE;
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

Result<GtkWidget*> create_render_surface()
{
    auto* area = gtk_gl_area_new();
    auto holder = std::make_shared<GtkRenderTarget>();
    holder->area = area;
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
    // The area keeps its state until it is finalized, after its unrealize.
    g_object_set_data_full(G_OBJECT(area), target_key, new TargetHolder(std::move(holder)),
        +[](gpointer data) { delete static_cast<TargetHolder*>(data); });

    gtk_gl_area_set_auto_render(GTK_GL_AREA(area), FALSE);
    gtk_gl_area_set_has_alpha(GTK_GL_AREA(area), FALSE);
    gtk_widget_add_events(area, GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK
            | GDK_SCROLL_MASK | GDK_SMOOTH_SCROLL_MASK | GDK_LEAVE_NOTIFY_MASK);
    g_signal_connect_after(area, "realize", G_CALLBACK(realized), target);
    g_signal_connect(area, "unrealize", G_CALLBACK(unrealized), target);
    g_signal_connect(area, "render", G_CALLBACK(render), target);
    g_signal_connect(area, "size-allocate", G_CALLBACK(resized), target);
    g_signal_connect(area, "motion-notify-event", G_CALLBACK(motion), target);
    g_signal_connect(area, "button-press-event", G_CALLBACK(button), target);
    g_signal_connect(area, "button-release-event", G_CALLBACK(button), target);
    g_signal_connect(area, "scroll-event", G_CALLBACK(scroll), target);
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
    auto gl = target.current_gl();
    if (gtk_widget_get_realized(target.area) && !gl) {
        auto* error = gtk_gl_area_get_error(GTK_GL_AREA(target.area));
        return fail(std::string("the video surface has no OpenGL: ") + (error ? error->message : "unknown"));
    }
    return target.surface->attach(std::move(renderer), gl);
}

void detach_renderer(GtkRenderTarget& target, uint64_t player)
{
    (void)target.current_gl(); // a render context exists only where the GL context does
    target.surface->detach(player);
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
