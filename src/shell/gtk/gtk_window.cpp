#include "shell/gtk/gtk_devtools.h"
#include "shell/gtk/gtk_shell.h"
#include "shell/gtk/gtk_web_view_parts.h"
#include "shell/gtk/gtk_window_entry.h"
#include "shell/glib_ptr.h"
#include "shell/window_place.h"

#include "base/environment.h"
#include "records/timing_log.h"

#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace tideloom {

namespace {

// WebKit would make the whole window fullscreen for the page's element by itself; the page asks for
// that through a command instead, which remembers and restores the window's own state.
gboolean on_web_view_fullscreen(WebKitWebView*, gpointer) { return TRUE; }

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, GtkWindowEntry* entry)
{
    if (event->changed_mask & GDK_WINDOW_STATE_FULLSCREEN)
        entry->fullscreen = event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN;
    if (event->changed_mask & GDK_WINDOW_STATE_MAXIMIZED)
        entry->maximized = event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED;
    return FALSE;
}

gboolean on_configure(GtkWidget* widget, GdkEvent*, GtkWindowEntry* entry)
{
    // The window's own state, not the entry's: on Wayland the configure that maximises the window comes
    // before its state event, and the maximised size would be kept as the size to come back to.
    GdkWindow* gdk_window = gtk_widget_get_window(widget);
    auto state = gdk_window ? gdk_window_get_state(gdk_window) : GdkWindowState {};
    bool sized_by_desktop = state & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN);
    if (!entry->maximized && !entry->fullscreen && !sized_by_desktop) {
        auto& geometry = entry->normal_geometry;
        gtk_window_get_size(GTK_WINDOW(widget), &geometry.width, &geometry.height);
        gtk_window_get_position(GTK_WINDOW(widget), &geometry.x, &geometry.y); // meaningless on Wayland, not kept
    }
    return FALSE;
}

void on_uri_changed(WebKitWebView* web_view, GParamSpec*, GtkWindowEntry* entry)
{
    char const* uri = webkit_web_view_get_uri(web_view);
    entry->shell->publish_address(entry->spec.label, uri ? uri : "");
}

void on_size_allocate(GtkWidget*, GdkRectangle*, GtkWindowEntry* entry)
{
    if (entry->spec.on_resized)
        entry->spec.on_resized();
}

// What a window needs to bring its page back when the web process ends under it.
struct PageRecovery {
    std::string start_url;      // the window's first page, for a process that ends before any commit
    std::string last_committed; // the document the web view last showed
    int ends_in_a_row { 0 };    // web process ends with no page loaded in between
    bool load_failed { false }; // the current load failed (its finish does not count as loaded)
};

// A page that brings its web process down again at once would otherwise be reloaded for ever, a new
// process each time; three tries cover a one-off crash or two, then the window is left as it is.
constexpr int max_reloads_in_a_row = 3;

constexpr char const* recovery_key = "tideloom-page-recovery";

PageRecovery& recovery_of(WebKitWebView* web_view)
{
    return *static_cast<PageRecovery*>(g_object_get_data(G_OBJECT(web_view), recovery_key));
}

void on_load_changed_for_recovery(WebKitWebView* web_view, WebKitLoadEvent event, gpointer)
{
    auto& recovery = recovery_of(web_view);
    switch (event) {
    case WEBKIT_LOAD_STARTED:
        recovery.load_failed = false;
        break;
    case WEBKIT_LOAD_COMMITTED:
        if (char const* uri = webkit_web_view_get_uri(web_view))
            recovery.last_committed = uri;
        break;
    case WEBKIT_LOAD_FINISHED:
        if (!recovery.load_failed)
            recovery.ends_in_a_row = 0;
        break;
    default:
        break;
    }
}

gboolean on_load_failed_for_recovery(WebKitWebView* web_view, WebKitLoadEvent, char*, GError* error, gpointer)
{
    // A load cancelled by the next one says nothing about whether pages load.
    if (!g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED))
        recovery_of(web_view).load_failed = true;
    return FALSE; // the navigation rules' handler, connected after this one, may put the start page in its place
}

// A crash or the memory limit leaves the web view blank: load the page it showed again, once per end.
void on_web_process_terminated(WebKitWebView* web_view, WebKitWebProcessTerminationReason reason, gpointer)
{
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API)
        return; // the program ended it itself
    auto& recovery = recovery_of(web_view);
    std::string line = std::string("web_process_ended reason=") + (reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "memory" : "crashed");
    if (++recovery.ends_in_a_row > max_reloads_in_a_row) {
        timing_line(line + "; not reloading after " + std::to_string(max_reloads_in_a_row) + " in a row");
        return;
    }
    timing_line(line + "; reloading");
    auto const& url = recovery.last_committed.empty() ? recovery.start_url : recovery.last_committed;
    webkit_web_view_load_uri(web_view, url.c_str());
}

void connect_page_recovery(WebKitWebView* web_view, std::string const& start_url)
{
    // The web view owns it, and frees it when it goes.
    auto* recovery = new PageRecovery;
    recovery->start_url = start_url;
    g_object_set_data_full(G_OBJECT(web_view), recovery_key, recovery, [](gpointer data) { delete static_cast<PageRecovery*>(data); });
    g_signal_connect(web_view, "load-changed", G_CALLBACK(on_load_changed_for_recovery), nullptr);
    g_signal_connect(web_view, "load-failed", G_CALLBACK(on_load_failed_for_recovery), nullptr);
    g_signal_connect(web_view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), nullptr);
}

// The first picture of the window's first document: the web view's first draw once that load has
// finished, then the first idle moment after it, when the frame has gone to the screen. Not the first
// draw after the commit: the web view draws its bare background then, and the page's own frame comes
// one draw later. (A page that painted before its load finished and never draws again is not seen:
// whoever waits for this keeps a time limit.) The window may have closed by then.
struct FirstPaintIdle {
    GtkShell* shell;
    std::string label;
};

gboolean on_first_paint_idle(gpointer data)
{
    auto const& idle = *static_cast<FirstPaintIdle*>(data);
    if (auto* entry = idle.shell->find_window(idle.label))
        idle.shell->on_first_paint(*entry);
    return G_SOURCE_REMOVE;
}

gboolean on_first_document_draw(GtkWidget* web_view, cairo_t*, GtkWindowEntry* entry)
{
    g_signal_handler_disconnect(web_view, std::exchange(entry->first_paint_draw, 0));
    g_idle_add_full(G_PRIORITY_LOW, on_first_paint_idle, new FirstPaintIdle { entry->shell, entry->spec.label },
        [](gpointer data) { delete static_cast<FirstPaintIdle*>(data); });
    return FALSE;
}

void on_load_changed_for_first_paint(WebKitWebView* web_view, WebKitLoadEvent event, GtkWindowEntry* entry)
{
    if (event != WEBKIT_LOAD_FINISHED || entry->first_paint_draw)
        return;
    g_signal_handlers_disconnect_by_func(web_view, reinterpret_cast<gpointer>(on_load_changed_for_first_paint), entry);
    entry->first_paint_draw = g_signal_connect_after(web_view, "draw", G_CALLBACK(on_first_document_draw), entry);
}

std::vector<MonitorArea> monitor_areas()
{
    std::vector<MonitorArea> monitors;
    auto* display = gdk_display_get_default();
    for (int i = 0; display && i < gdk_display_get_n_monitors(display); ++i) {
        auto* monitor = gdk_display_get_monitor(display, i);
        GdkRectangle area;
        gdk_monitor_get_workarea(monitor, &area);
        monitors.push_back({ { area.x, area.y, area.width, area.height }, static_cast<bool>(gdk_monitor_is_primary(monitor)) });
    }
    return monitors;
}

GdkRGBA rgba(uint32_t rgb)
{
    return { ((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, (rgb & 0xFF) / 255.0, 1.0 };
}

}

bool in_wayland_session(GtkWindow* window)
{
#ifdef GDK_WINDOWING_WAYLAND
    if (GDK_IS_WAYLAND_DISPLAY(gtk_widget_get_display(GTK_WIDGET(window))))
        return true;
#else
    (void)window;
#endif
    auto display = read_env("WAYLAND_DISPLAY");
    return display && !display->empty();
}

Status build_gtk_window(GtkWindowEntry& entry, std::optional<WindowGeometry> const& saved)
{
    auto const& spec = entry.spec;
    if (spec.devtools_port)
        open_devtools_port(*spec.devtools_port);

    // The web view takes references of its own on the context and the content manager.
    auto context = make_web_context(spec.profile);
    register_local_scheme(context.get(), entry);
    if (auto loaded = load_page_extension(context.get(), entry); !loaded)
        return loaded;

    auto manager = adopt_object(webkit_user_content_manager_new());
    install_page_channel(manager.get(), entry);

    auto* web_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context.get(), "user-content-manager", manager.get(), nullptr));
    if (!web_view)
        return fail("the web view could not be created");
    entry.web_view = web_view;

    auto* settings = webkit_web_view_get_settings(web_view);
    webkit_settings_set_enable_developer_extras(settings, spec.devtools_port.has_value());
    auto background = rgba(spec.background_rgb);
    webkit_web_view_set_background_color(web_view, &background);

    auto* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    if (!window)
        return fail("the window could not be created");
    entry.window = window;
    gtk_window_set_title(window, spec.title.c_str());
    gtk_window_set_default_size(window, spec.width, spec.height);
    GdkGeometry hints {};
    hints.min_width = spec.min_width;
    hints.min_height = spec.min_height;
    gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);

    auto css = adopt_object(gtk_css_provider_new());
    char color[8];
    g_snprintf(color, sizeof color, "#%06x", spec.background_rgb & 0xFFFFFF);
    auto rule = std::string("window { background-color: ") + color + "; }";
    gtk_css_provider_load_from_data(css.get(), rule.c_str(), -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window)), GTK_STYLE_PROVIDER(css.get()), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);

    // The overlay is where native video is laid over the page.
    auto* overlay = gtk_overlay_new();
    gtk_container_add(GTK_CONTAINER(overlay), GTK_WIDGET(web_view));
    gtk_container_add(GTK_CONTAINER(window), overlay);
    entry.overlay = GTK_OVERLAY(overlay);

    // GTK's own centring would pick the monitor under the pointer. A place saved in an X11 session
    // means nothing in a Wayland one.
    auto kept = saved;
    if (kept && in_wayland_session(window))
        kept->positioned = false;
    if (kept)
        gtk_window_resize(window, kept->width, kept->height);
    if (auto place = opening_place(kept, spec.width, spec.height, monitor_areas()))
        gtk_window_move(window, place->x, place->y);
    else
        gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    if (kept && kept->maximized)
        gtk_window_maximize(window);

    g_signal_connect(web_view, "notify::uri", G_CALLBACK(on_uri_changed), &entry);
    // Before the navigation rules, whose load-failed handler may stop the signal.
    connect_page_recovery(web_view, spec.url);
    connect_navigation(entry);
    g_signal_connect(web_view, "enter-fullscreen", G_CALLBACK(on_web_view_fullscreen), nullptr);
    g_signal_connect(web_view, "leave-fullscreen", G_CALLBACK(on_web_view_fullscreen), nullptr);
    g_signal_connect(window, "window-state-event", G_CALLBACK(on_window_state), &entry);
    g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), &entry);
    g_signal_connect(window, "size-allocate", G_CALLBACK(on_size_allocate), &entry);
    g_signal_connect(web_view, "load-changed", G_CALLBACK(on_load_changed_for_first_paint), &entry);

    webkit_web_view_load_uri(web_view, spec.url.c_str());
    on_uri_changed(web_view, nullptr, &entry);
    gtk_widget_show_all(GTK_WIDGET(window));
    gtk_widget_grab_focus(GTK_WIDGET(web_view));
    return {};
}

}
