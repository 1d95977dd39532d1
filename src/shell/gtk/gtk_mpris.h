#pragma once

// The desktop's media controls on Linux: the MPRIS interfaces (org.mpris.MediaPlayer2 and its Player)
// on the session bus, offered under a name of their own while a session is published. UI thread only:
// the bus calls arrive on the UI thread's main loop.

#include "shell/glib_ptr.h"
#include "shell/shell.h"

#include <gio/gio.h>

#include <functional>
#include <optional>
#include <string>

namespace tideloom {

class GtkMpris {
public:
    // `raise` brings the main window to the front; `commands` receives the desktop's media commands.
    GtkMpris(GDBusConnection* connection, ShellIdentity const& identity, std::function<void()> raise,
        MediaCommandHandler commands);
    ~GtkMpris();
    GtkMpris(GtkMpris const&) = delete;
    GtkMpris& operator=(GtkMpris const&) = delete;

    // Offers the session on the bus, tells the desktop what changed, or leaves the bus.
    void publish(std::optional<MediaSession> session);

    // For the bus callbacks.
    void on_method_call(std::string_view interface, std::string_view method, GVariant* parameters,
        GDBusMethodInvocation* invocation);
    GVariant* property(std::string_view interface, std::string_view name) const;
    // False for anything but the player's Volume, which the bus then refuses.
    bool on_set_property(std::string_view interface, std::string_view name, GVariant* value);

private:
    void offer();
    void withdraw();
    void announce_changes(MediaSession const& before, MediaSession const& now);

    GObjectPtr<GDBusConnection> m_connection;
    std::string const m_product_name;
    std::string const m_desktop_entry;
    std::string const m_track_path; // the object path of a track, without its number
    std::string const m_bus_name;
    std::function<void()> m_raise;
    MediaCommandHandler m_commands;
    std::optional<MediaSession> m_session;
    unsigned m_root_object { 0 };   // registrations on the connection; 0 while not offered
    unsigned m_player_object { 0 };
    unsigned m_name_owner { 0 };
};

}
