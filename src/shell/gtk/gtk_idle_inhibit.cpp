// The screensaver and idle blanking are held off while a stream plays natively over the whole window:
// nobody touches the keyboard or mouse while watching a film. The small picture over the page, or no
// picture at all, lets the desktop blank as usual.
//
// GTK's own call reaches GNOME's session manager, and on an X11 desktop the screensaver (mpv's call
// does too). In a Wayland session neither reaches the compositor: there the window's surface carries
// the idle-inhibit protocol where the compositor offers it, and the desktop portal is asked where it
// does not, or where the window goes through XWayland. Where nobody answers, nothing is held and the
// next change of the picture tries again.

#include "shell/gtk/gtk_idle_inhibit.h"

#include "shell/gtk/gtk_shell.h"
#include "shell/gtk/gtk_window_entry.h"
#include "shell/glib_ptr.h"
#include "shell/idle_inhibit_route.h"

#include <cstdio>
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <optional>
#include <string>

// Last: X11's headers define macros (Status, None, Bool) that would rename names above.
#include <gdk/gdkx.h>
#ifdef GDK_WINDOWING_WAYLAND
#include "idle-inhibit-unstable-v1-client-protocol.h"
#include "shell/gtk/gtk_wayland_global.h"
#include <gdk/gdkwayland.h>
#endif

namespace tideloom {

namespace {

constexpr char const* reason = "Playing a video";
constexpr guint32 portal_inhibit_idle = 8;

}

struct GtkIdleInhibit::State {
    GtkApplication* application { nullptr };
    unsigned cookie { 0 }; // from gtk_application_inhibit; 0 while GTK holds nothing off
    GtkWindow* window { nullptr };
    bool held { false };

    GObjectPtr<GDBusConnection> bus; // the application's session bus; may be missing
    PortalInhibition portal;
    GdkWindow* exported_for { nullptr }; // the window whose handle `exported` is
    std::string exported;
    bool portal_failure_reported { false };

#ifdef GDK_WINDOWING_WAYLAND
    bool looked_for_protocol { false };
    wl_event_queue* queue { nullptr }; // the protocol's objects' own queue: none of them has events
    zwp_idle_inhibit_manager_v1* manager { nullptr };
    zwp_idle_inhibitor_v1* inhibitor { nullptr };
#endif

    ~State()
    {
#ifdef GDK_WINDOWING_WAYLAND
        if (manager)
            zwp_idle_inhibit_manager_v1_destroy(manager);
        if (queue)
            wl_event_queue_destroy(queue);
#endif
    }
};

namespace {

using State = GtkIdleInhibit::State;

#ifdef GDK_WINDOWING_WAYLAND
// Whether the compositor offers the protocol, asked once.
bool protocol_offered(State& state, GdkDisplay* display)
{
    if (!state.looked_for_protocol) {
        state.looked_for_protocol = true;
        auto bound = bind_wayland_global(gdk_wayland_display_get_wl_display(display), zwp_idle_inhibit_manager_v1_interface, 1);
        state.queue = bound.queue;
        state.manager = static_cast<zwp_idle_inhibit_manager_v1*>(bound.object);
    }
    return state.manager != nullptr;
}
#endif

void close_request(State& state, std::string const& request)
{
    g_dbus_connection_call(state.bus.get(), "org.freedesktop.portal.Desktop", request.c_str(), "org.freedesktop.portal.Request",
        "Close", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
}

void perform(State& state, PortalInhibition::Next const& next);

void on_inhibited(GObject* source, GAsyncResult* result, gpointer data)
{
    std::unique_ptr<std::shared_ptr<State>> state(static_cast<std::shared_ptr<State>*>(data));
    GErrorPtr error;
    GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, out(error)));
    std::optional<std::string> request;
    if (reply) {
        char const* path = nullptr;
        g_variant_get(reply.get(), "(&o)", &path);
        request = path;
    } else {
        if (!(*state)->portal_failure_reported)
            std::fprintf(stderr, "TideLoom: the desktop portal did not hold off idle blanking (%s)\n", error->message);
        (*state)->portal_failure_reported = true;
    }
    perform(**state, (*state)->portal.answered(std::move(request)));
}

void call_inhibit(std::shared_ptr<State> const& state, std::string const& parent_window)
{
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "reason", g_variant_new_string(reason));
    g_dbus_connection_call(state->bus.get(), "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
        "org.freedesktop.portal.Inhibit", "Inhibit", g_variant_new("(sua{sv})", parent_window.c_str(), portal_inhibit_idle, &options),
        G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, on_inhibited, new std::shared_ptr<State>(state));
}

// Asks the portal for the window it holds now: the X11 window's id, or the handle a Wayland compositor
// exports for the surface (exported once per window: GTK keeps it until the surface goes).
void ask_portal(std::shared_ptr<State> const& state)
{
    GdkWindow* window = state->window ? gtk_widget_get_window(GTK_WIDGET(state->window)) : nullptr;
#ifdef GDK_WINDOWING_WAYLAND
    if (window && GDK_IS_WAYLAND_WINDOW(window)) {
        if (state->exported_for == window) {
            call_inhibit(state, portal_parent_window(true, state->exported, 0));
            return;
        }
        auto exported = [](GdkWindow* exported_window, char const* handle, gpointer data) {
            auto& shared = *static_cast<std::shared_ptr<State>*>(data);
            shared->exported_for = exported_window;
            shared->exported = handle ? handle : "";
            call_inhibit(shared, portal_parent_window(true, shared->exported, 0));
        };
        auto forget = [](gpointer data) { delete static_cast<std::shared_ptr<State>*>(data); };
        if (gdk_wayland_window_export_handle(window, exported, new std::shared_ptr<State>(state), forget))
            return;
        // A compositor without the foreign-toplevel protocol: the portal gets no window.
        call_inhibit(state, portal_parent_window(true, "", 0));
        return;
    }
#endif
    unsigned long xid = window && GDK_IS_X11_WINDOW(window) ? GDK_WINDOW_XID(window) : 0;
    call_inhibit(state, portal_parent_window(false, "", xid));
}

void perform(State& state, PortalInhibition::Next const& next)
{
    if (next.step == PortalInhibition::Step::close && state.bus)
        close_request(state, next.request);
}

}

GtkIdleInhibit::GtkIdleInhibit(GtkApplication* application)
    : m_state(std::make_shared<State>())
{
    m_state->application = application;
    if (application)
        m_state->bus = ref_object(g_application_get_dbus_connection(G_APPLICATION(application)));
}

GtkIdleInhibit::~GtkIdleInhibit() { update(m_state->window, false); }

void GtkIdleInhibit::update(GtkWindow* window, bool hold)
{
    auto& state = *m_state;
    if (hold == state.held && (!hold || window == state.window))
        return;
    if (hold && state.held)
        update(state.window, false); // another window: let the old one go first
    if (!hold) {
        state.held = false;
        if (state.cookie != 0 && state.application)
            gtk_application_uninhibit(state.application, state.cookie);
        state.cookie = 0;
#ifdef GDK_WINDOWING_WAYLAND
        if (state.inhibitor) {
            zwp_idle_inhibitor_v1_destroy(state.inhibitor);
            state.inhibitor = nullptr;
            if (GdkDisplay* display = gdk_display_get_default(); display && GDK_IS_WAYLAND_DISPLAY(display))
                wl_display_flush(gdk_wayland_display_get_wl_display(display));
        }
#endif
        perform(state, state.portal.release());
        return;
    }
    state.held = true;
    state.window = window;
    // GNOME's session manager, through GTK; elsewhere its call does no harm.
    if (state.application)
        state.cookie = gtk_application_inhibit(state.application, window, GTK_APPLICATION_INHIBIT_IDLE, reason);

    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
    bool on_wayland = false;
    bool offered = false;
#ifdef GDK_WINDOWING_WAYLAND
    on_wayland = GDK_IS_WAYLAND_DISPLAY(display);
    if (on_wayland)
        offered = protocol_offered(state, display);
#endif
    switch (idle_route({ on_wayland, in_wayland_session(window), offered })) {
    case IdleRoute::toolkit_only:
        return;
    case IdleRoute::protocol:
#ifdef GDK_WINDOWING_WAYLAND
        if (GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window))) {
            if (wl_surface* surface = gdk_wayland_window_get_wl_surface(gdk_window)) {
                state.inhibitor = zwp_idle_inhibit_manager_v1_create_inhibitor(state.manager, surface);
                wl_display_flush(gdk_wayland_display_get_wl_display(display));
            }
        }
#endif
        return;
    case IdleRoute::portal:
        if (state.bus && state.portal.hold().step == PortalInhibition::Step::ask)
            ask_portal(m_state);
        return;
    }
}

void GtkShell::update_idle_inhibit(GtkWindowEntry& window)
{
    bool covers_window = window.video_layout.covers_window();
    if (!m_idle_inhibit)
        m_idle_inhibit = std::make_unique<GtkIdleInhibit>(m_application.get());
    m_idle_inhibit->update(window.window, covers_window);
}

}
