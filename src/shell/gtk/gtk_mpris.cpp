// Media keys on a Linux desktop go to the MPRIS player the desktop chooses, never to the focused window.
// While native playback is open the program is such a player: the desktop's commands go to the shell's
// media command handler, PropertiesChanged tells the desktop when what it shows changes, and Seeked
// when the position jumps. The position itself changes all the time and is not announced: clients ask
// for it, and get it counted on from the player's last report. Once playback ends the name leaves the
// bus, so the desktop stops offering the player.

#include "shell/gtk/gtk_mpris.h"

#include "base/text.h"
#include "shell/gtk/gtk_shell.h"

#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <utility>

namespace tideloom {

namespace {

// MPRIS fixes this path and both interface names; clients look for a player nowhere else.
constexpr char const* object_path = "/org/mpris/MediaPlayer2";
constexpr char const* root_interface = "org.mpris.MediaPlayer2";
constexpr char const* player_interface = "org.mpris.MediaPlayer2.Player";

// GDBus holds incoming calls against this description before the vtable sees them, so a method or
// property missing here never reaches GtkMpris. The types must match what property() and the
// emitted signals build. Volume alone is writable, and Position is marked as unannounced because
// announce_changes never sends it.
constexpr char const* introspection_xml = R"(<node>
  <interface name="org.mpris.MediaPlayer2">
    <method name="Raise"/>
    <method name="Quit"/>
    <property name="CanQuit" type="b" access="read"/>
    <property name="CanRaise" type="b" access="read"/>
    <property name="HasTrackList" type="b" access="read"/>
    <property name="Identity" type="s" access="read"/>
    <property name="DesktopEntry" type="s" access="read"/>
    <property name="SupportedUriSchemes" type="as" access="read"/>
    <property name="SupportedMimeTypes" type="as" access="read"/>
  </interface>
  <interface name="org.mpris.MediaPlayer2.Player">
    <method name="Next"/>
    <method name="Previous"/>
    <method name="Pause"/>
    <method name="PlayPause"/>
    <method name="Stop"/>
    <method name="Play"/>
    <method name="Seek"><arg direction="in" name="Offset" type="x"/></method>
    <method name="SetPosition">
      <arg direction="in" name="TrackId" type="o"/>
      <arg direction="in" name="Position" type="x"/>
    </method>
    <method name="OpenUri"><arg direction="in" name="Uri" type="s"/></method>
    <signal name="Seeked"><arg name="Position" type="x"/></signal>
    <property name="PlaybackStatus" type="s" access="read"/>
    <property name="Rate" type="d" access="read"/>
    <property name="Metadata" type="a{sv}" access="read"/>
    <property name="Volume" type="d" access="readwrite"/>
    <property name="Position" type="x" access="read">
      <annotation name="org.freedesktop.DBus.Property.EmitsChangedSignal" value="false"/>
    </property>
    <property name="MinimumRate" type="d" access="read"/>
    <property name="MaximumRate" type="d" access="read"/>
    <property name="CanGoNext" type="b" access="read"/>
    <property name="CanGoPrevious" type="b" access="read"/>
    <property name="CanPlay" type="b" access="read"/>
    <property name="CanPause" type="b" access="read"/>
    <property name="CanSeek" type="b" access="read"/>
    <property name="CanControl" type="b" access="read"/>
  </interface>
</node>)";

// Null when the XML does not parse, in which case offer() stays off the bus. The node belongs to
// this function; callers only borrow it.
GDBusNodeInfo* interfaces()
{
    // Parsed once and kept for the life of the process.
    static GDBusNodeInfo* const info = g_dbus_node_info_new_for_xml(introspection_xml, nullptr);
    return info;
}

// The player's methods that take no arguments. Seek, SetPosition and OpenUri are handled by name
// in on_method_call. The names differ from one another, so a call matches one row at most.
constexpr std::array<std::pair<std::string_view, MediaCommand>, 6> player_commands { {
    { "PlayPause", MediaCommand::PlayPause },
    { "Play", MediaCommand::Play },
    { "Pause", MediaCommand::Pause },
    { "Stop", MediaCommand::Stop },
    { "Next", MediaCommand::Next },
    { "Previous", MediaCommand::Previous },
} };

// The variant comes back floating, as from the other helpers here: the builder it is added to, or
// GDBus when it answers a property read, takes it over.
GVariant* playback_status(std::optional<MediaSession> const& session)
{
    return g_variant_new_string(!session ? "Stopped" : session->paused ? "Paused" : "Playing");
}

// With the path "/tv/tideloom/Player/track/" and track 3 this gives "/tv/tideloom/Player/track/3";
// without a session it is the path MPRIS reserves for no track. Metadata sends this string out and
// SetPosition compares against it, so both must get it from here.
std::string track_id(std::optional<MediaSession> const& session, std::string const& track_path)
{
    return session ? track_path + std::to_string(session->track) : "/org/mpris/MediaPlayer2/TrackList/NoTrack";
}

GVariant* metadata(std::optional<MediaSession> const& session, std::string const& track_path)
{
    GVariantBuilder entries;
    g_variant_builder_init(&entries, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&entries, "{sv}", "mpris:trackid",
        g_variant_new_object_path(track_id(session, track_path).c_str()));
    // An unknown length or an empty title leaves its key out, so that clients do not take a
    // placeholder for the real value. The track id is there in either case.
    if (session && session->length_us)
        g_variant_builder_add(&entries, "{sv}", "mpris:length", g_variant_new_int64(*session->length_us));
    if (session && !session->title.empty()) {
        // GVariant strings must be valid UTF-8 and a title may hold other bytes; those are
        // replaced before the string is built.
        GCharPtr title(g_utf8_make_valid(session->title.c_str(), static_cast<gssize>(session->title.size())));
        g_variant_builder_add(&entries, "{sv}", "xesam:title", g_variant_new_string(title.get()));
    }
    return g_variant_builder_end(&entries);
}

// Counted on the steady clock, so a change of the system time does not make the position jump.
int64_t position_now(MediaSession const& session)
{
    return session.position_at(std::chrono::steady_clock::now());
}

// The last argument of these three callbacks is the GtkMpris that offer() registered. It is a bare
// pointer, which is why the destructor has to unregister the objects.
void method_call(GDBusConnection*, gchar const*, gchar const*, gchar const* interface, gchar const* method,
    GVariant* parameters, GDBusMethodInvocation* invocation, gpointer mpris)
{
    static_cast<GtkMpris*>(mpris)->on_method_call(interface, method, parameters, invocation);
}

GVariant* get_property(GDBusConnection*, gchar const*, gchar const*, gchar const* interface, gchar const* name, GError**,
    gpointer mpris)
{
    return static_cast<GtkMpris const*>(mpris)->property(interface, name);
}

gboolean set_property(GDBusConnection*, gchar const*, gchar const*, gchar const* interface, gchar const* name,
    GVariant* value, GError** error, gpointer mpris)
{
    if (static_cast<GtkMpris*>(mpris)->on_set_property(interface, name, value))
        return TRUE;
    // GDBus answers the caller with this error, so it has to be set whenever FALSE is returned.
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "%s cannot be set", name);
    return FALSE;
}

GDBusInterfaceVTable const vtable { method_call, get_property, set_property, { nullptr } };

}

// Nothing goes onto the bus here; that waits for the first publish() with a session. The
// identity's strings are copied. Process 4321 would take the name
// "org.mpris.MediaPlayer2.tideloom.instance4321".
GtkMpris::GtkMpris(GDBusConnection* connection, ShellIdentity const& identity, std::function<void()> raise,
    MediaCommandHandler commands)
    : m_connection(ref_object(connection))
    , m_product_name(identity.product_name)
    , m_desktop_entry(identity.application_id)
    // The tracks' object paths live under the program's own name: "tv.tideloom.Player" gives /tv/tideloom/Player.
    , m_track_path("/" + replace_all(identity.application_id, ".", "/") + "/track/")
    // One player per process, as MPRIS allows for programs that may run more than once.
    , m_bus_name("org.mpris.MediaPlayer2.tideloom.instance" + std::to_string(::getpid()))
    , m_raise(std::move(raise))
    , m_commands(std::move(commands)) { }

GtkMpris::~GtkMpris()
{
    withdraw();
}

// Compares the session before with the one now: none to some offers the player, some to some
// announces the differences, some to none withdraws it, and none to none does nothing. m_session
// is replaced first, so that a client asking back after a signal reads the new values.
void GtkMpris::publish(std::optional<MediaSession> session)
{
    auto before = std::exchange(m_session, std::move(session));
    if (m_session && !before)
        offer();
    else if (m_session && before)
        announce_changes(*before, *m_session);
    else if (!m_session && before)
        withdraw();
}

void GtkMpris::offer()
{
    auto* info = interfaces();
    if (!info)
        return;
    // The objects first, so that whoever sees the name appear finds them.
    m_root_object = g_dbus_connection_register_object(m_connection.get(), object_path,
        g_dbus_node_info_lookup_interface(info, root_interface), &vtable, this, nullptr, nullptr);
    m_player_object = g_dbus_connection_register_object(m_connection.get(), object_path,
        g_dbus_node_info_lookup_interface(info, player_interface), &vtable, this, nullptr, nullptr);
    // An id of 0 means the registration failed. withdraw() takes back whichever of the two
    // succeeded, so the player is on the bus whole or not at all. m_session stays set, so later
    // updates go to announce_changes, and the next try comes only after the session has ended and
    // another begins.
    if (m_root_object == 0 || m_player_object == 0) {
        withdraw();
        return;
    }
    // Without queueing, a name that is already taken is not waited for.
    m_name_owner = g_bus_own_name_on_connection(m_connection.get(), m_bus_name.c_str(), G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
        nullptr, nullptr, nullptr, nullptr);
}

// Undoes offer() in reverse, the name first, so that nobody finds the name without its objects.
// Each id is set to 0 as it is given back, which lets offer(), publish() and the destructor call
// this in any state.
void GtkMpris::withdraw()
{
    if (m_name_owner != 0)
        g_bus_unown_name(std::exchange(m_name_owner, 0));
    if (m_player_object != 0)
        g_dbus_connection_unregister_object(m_connection.get(), std::exchange(m_player_object, 0));
    if (m_root_object != 0)
        g_dbus_connection_unregister_object(m_connection.get(), std::exchange(m_root_object, 0));
}

// Sends only what differs. If paused turns true and seeks changes on the same track, Seeked goes
// out first with the current position, then PropertiesChanged with PlaybackStatus "Paused".
// CanPlay, CanPause and CanControl are not compared: they depend only on a session being there,
// which offer() and withdraw() cover.
void GtkMpris::announce_changes(MediaSession const& before, MediaSession const& now)
{
    // The registration failed in offer(), so there is no object to signal from.
    if (m_player_object == 0)
        return;
    GVariantBuilder changed;
    g_variant_builder_init(&changed, G_VARIANT_TYPE_VARDICT);
    bool any = false;
    auto add = [&](char const* name, GVariant* value) {
        g_variant_builder_add(&changed, "{sv}", name, value);
        any = true;
    };
    if (before.paused != now.paused)
        add("PlaybackStatus", playback_status(now));
    // Metadata is a single property, so a change to any of its parts sends the whole dictionary
    // again.
    if (before.track != now.track || before.title != now.title || before.length_us != now.length_us)
        add("Metadata", metadata(now, m_track_path));
    if (before.volume != now.volume)
        add("Volume", g_variant_new_double(now.volume));
    if (before.can_seek != now.can_seek)
        add("CanSeek", g_variant_new_boolean(now.can_seek));
    if (before.can_step != now.can_step) {
        add("CanGoNext", g_variant_new_boolean(now.can_step));
        add("CanGoPrevious", g_variant_new_boolean(now.can_step));
    }
    // A new track starts at its own beginning, which its Metadata already says.
    if (before.seeks != now.seeks && before.track == now.track)
        g_dbus_connection_emit_signal(m_connection.get(), nullptr, object_path, player_interface, "Seeked",
            g_variant_new("(x)", position_now(now)), nullptr);
    // A builder that is never ended still holds memory and has to be cleared. An empty
    // PropertiesChanged would tell clients nothing.
    if (!any) {
        g_variant_builder_clear(&changed);
        return;
    }
    // The last argument lists properties whose value clients would have to fetch again; it is
    // empty because every change here carries its value.
    g_dbus_connection_emit_signal(m_connection.get(), nullptr, object_path, "org.freedesktop.DBus.Properties",
        "PropertiesChanged",
        g_variant_new("(s@a{sv}@as)", player_interface, g_variant_builder_end(&changed), g_variant_new_strv(nullptr, 0)),
        nullptr);
}

// Every path answers the invocation exactly once, since a caller waits for the reply and answering
// uses the invocation up. Commands get an empty reply even when no session is open and nothing was
// done.
void GtkMpris::on_method_call(std::string_view interface, std::string_view method, GVariant* parameters,
    GDBusMethodInvocation* invocation)
{
    if (interface == root_interface) {
        // Quit is refused by CanQuit: the window is the user's to close.
        if (method == "Raise" && m_raise)
            m_raise();
        g_dbus_method_invocation_return_value(invocation, nullptr);
        return;
    }
    if (method == "OpenUri") {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.NotSupported",
            "The player plays what the page hands it");
        return;
    }
    // The player does nothing where CanGoNext, CanGoPrevious or CanSeek say no, as MPRIS asks.
    if (m_session && m_commands) {
        for (auto const& [name, command] : player_commands) {
            if (method == name)
                m_commands(MediaRequest { command });
        }
        // The type is checked because g_variant_get needs a format that fits the value. The offset
        // is signed and in microseconds: -5000000 asks to go back five seconds.
        if (method == "Seek" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(x)"))) {
            gint64 offset = 0;
            g_variant_get(parameters, "(x)", &offset);
            m_commands(MediaRequest { MediaCommand::Seek, offset });
        }
        if (method == "SetPosition" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ox)"))) {
            gchar const* track = nullptr;
            gint64 position = 0;
            // The & borrows the path from the parameters, so it is not freed and must not be kept.
            // If the session is on track 4 and the call names ".../track/3", the request is
            // dropped.
            g_variant_get(parameters, "(&ox)", &track, &position);
            // A position on a track that has gone is stale: the desktop has not seen the new one yet.
            if (track && track == track_id(m_session, m_track_path))
                m_commands(MediaRequest { MediaCommand::SetPosition, position, m_session->track });
        }
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

bool GtkMpris::on_set_property(std::string_view interface, std::string_view name, GVariant* value)
{
    // A write without a session is accepted and does nothing. With one, m_session is left alone,
    // so property() gives the old volume until the next publish().
    if (interface != player_interface || name != "Volume" || !g_variant_is_of_type(value, G_VARIANT_TYPE_DOUBLE))
        return false;
    // The player reports the volume mpv took, and PropertiesChanged follows from that report.
    if (m_session && m_commands)
        m_commands(MediaRequest { MediaCommand::SetVolume, 0, 0, g_variant_get_double(value) });
    return true;
}

// Reads m_session afresh for each query. Without a session the fallbacks are Stopped, volume 1.0,
// position 0 and every player capability false; `open` has to be tested before m_session is
// dereferenced.
GVariant* GtkMpris::property(std::string_view interface, std::string_view name) const
{
    bool open = m_session.has_value();
    if (interface == root_interface) {
        if (name == "CanQuit" || name == "HasTrackList")
            return g_variant_new_boolean(false);
        if (name == "CanRaise")
            return g_variant_new_boolean(true);
        if (name == "Identity")
            return g_variant_new_string(m_product_name.c_str());
        if (name == "DesktopEntry")
            return g_variant_new_string(m_desktop_entry.c_str());
        // Both lists are empty, in keeping with OpenUri being refused.
        if (name == "SupportedUriSchemes" || name == "SupportedMimeTypes")
            return g_variant_new_strv(nullptr, 0);
        return nullptr;
    }
    if (name == "PlaybackStatus")
        return playback_status(m_session);
    if (name == "Metadata")
        return metadata(m_session, m_track_path);
    // Equal minimum and maximum rates tell clients that the speed cannot be changed.
    if (name == "Rate" || name == "MinimumRate" || name == "MaximumRate")
        return g_variant_new_double(1.0);
    if (name == "Volume")
        return g_variant_new_double(open ? m_session->volume : 1.0);
    if (name == "Position")
        return g_variant_new_int64(open ? position_now(*m_session) : 0);
    if (name == "CanSeek")
        return g_variant_new_boolean(open && m_session->can_seek);
    if (name == "CanGoNext" || name == "CanGoPrevious")
        return g_variant_new_boolean(open && m_session->can_step);
    if (name == "CanPlay" || name == "CanPause" || name == "CanControl")
        return g_variant_new_boolean(open);
    // Each property in introspection_xml has its branch above; one added there needs a branch here
    // as well.
    return nullptr;
}

// Looked up anew for each command, so a handler set after the player was created still takes
// effect.
void GtkShell::set_media_command_handler(MediaCommandHandler handler) { m_media_command_handler = std::move(handler); }

// Hops to the UI thread, where GtkMpris has to be used. The player is created at the first call
// that finds a session bus and is then kept, joining and leaving the bus as sessions come and go.
void GtkShell::publish_media_session(std::optional<MediaSession> session)
{
    post_to_ui([this, session = std::move(session)]() mutable {
        if (!m_mpris) {
            GDBusConnection* bus = m_application ? g_application_get_dbus_connection(G_APPLICATION(m_application.get())) : nullptr;
            if (!bus) {
                // Told once, and only when there is a session to lose. Since m_mpris stays empty,
                // the next call looks for the bus again.
                if (session && !m_mpris_unavailable_reported) {
                    m_mpris_unavailable_reported = true;
                    std::fputs("TideLoom: no session bus; media keys do not reach the native player.\n", stderr);
                }
                return;
            }
            m_mpris = std::make_unique<GtkMpris>(bus, m_identity, [this] { present(m_identity.main_window_label); }, [this](MediaRequest const& request) {
                if (m_media_command_handler)
                    m_media_command_handler(request);
            });
        }
        m_mpris->publish(std::move(session));
    });
}

}
