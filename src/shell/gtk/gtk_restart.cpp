// Handing the program over to a new process of itself (after an update). The single-instance rule is
// GtkApplication's: whoever owns the application id on the session bus is the instance, and a later
// launch hands its request over to it and exits. So the name is released first, and only once the bus
// has confirmed that is the successor started: it then finds the name free and becomes the instance.
// Everything here runs on the UI thread; the bus call is asynchronous, so the window stays live.

#include "base/file_mode_mask.h"
#include "shell/gtk/gtk_shell.h"
#include "shell/gtk/gtk_window_entry.h"
#include "shell/glib_ptr.h"

#include <gtk/gtk.h>

#include <memory>

namespace tideloom {

namespace {

struct Handover {
    GtkShell* shell;
    std::vector<std::string> command;
    std::function<void(std::string)> failed;
};

// Starts the command; GLib reaps it, so it lives on after this process.
Status spawn(std::vector<std::string> const& command)
{
    if (command.empty())
        return fail("no command");
    std::vector<char*> argv;
    for (auto const& argument : command)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    GErrorPtr error;
    InheritedFileModeMask session_mask;
    if (!g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, out(error)))
        return fail(error->message);
    return {};
}

}

void GtkShell::restart(std::vector<std::string> command, std::function<void(std::string)> failed)
{
    post_to_ui([this, command = std::move(command), failed = std::move(failed)]() mutable {
        auto handover = std::make_unique<Handover>(Handover { this, std::move(command), std::move(failed) });
        GDBusConnection* bus = m_application && !(g_application_get_flags(G_APPLICATION(m_application.get())) & G_APPLICATION_NON_UNIQUE)
            ? g_application_get_dbus_connection(G_APPLICATION(m_application.get()))
            : nullptr;
        if (!bus) {
            // Not registered on a session bus: there is no name to give up.
            finish_restart(handover->command, std::move(handover->failed));
            return;
        }
        g_dbus_connection_call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
            g_variant_new("(s)", m_identity.application_id.c_str()), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
            +[](GObject* source, GAsyncResult* result, gpointer data) {
                std::unique_ptr<Handover> pending(static_cast<Handover*>(data));
                // Whatever the answer, the successor is started: an unreleased name only means that it
                // hands over to us and ends, which is what a second launch does anyway.
                GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr));
                pending->shell->finish_restart(pending->command, std::move(pending->failed));
            },
            handover.release());
    });
}

void GtkShell::finish_restart(std::vector<std::string> const& command, std::function<void(std::string)> failed)
{
    if (Status started = spawn(command); !started) {
        // Take the name back so that a later launch still finds this instance.
        if (GDBusConnection* bus = m_application ? g_application_get_dbus_connection(G_APPLICATION(m_application.get())) : nullptr) {
            g_dbus_connection_call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                g_variant_new("(su)", m_identity.application_id.c_str(), 4u /* DBUS_NAME_FLAG_DO_NOT_QUEUE */), G_VARIANT_TYPE("(u)"),
                G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr, nullptr);
        }
        if (failed)
            failed(started.error());
        return;
    }
    m_exit_code = 0;
    destroy_all_windows();
    g_application_quit(G_APPLICATION(m_application.get()));
}

void GtkShell::set_title_suffix(std::string_view label, std::string suffix)
{
    post_to_ui([this, label = std::string(label), suffix = std::move(suffix)] {
        if (auto* entry = find_window(label))
            gtk_window_set_title(entry->window, (entry->spec.title + suffix).c_str());
    });
}

}
