#include "update/packagekit_installer.h"

#include "shell/glib_ptr.h"

#include <gio/gio.h>

#include <memory>
#include <optional>
#include <string>

namespace tideloom {

namespace {

constexpr char const* service = "org.freedesktop.PackageKit";
constexpr char const* transaction_interface = "org.freedesktop.PackageKit.Transaction";
// Each single bus call; PackageKit answers these at once and does the work after.
constexpr int call_timeout_ms = 25'000;

// PackageKit's exit codes (PkExitEnum) that the outcome depends on.
constexpr guint32 exit_success = 1;
constexpr guint32 exit_cancelled = 3;
constexpr guint32 exit_cancelled_priority = 9;

std::string one_line(std::string text)
{
    for (char& c : text) {
        if (c == '\n' || c == '\r')
            c = ' ';
    }
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

std::string describe(GError* error)
{
    if (g_dbus_error_is_remote_error(error))
        g_dbus_error_strip_remote_error(error);
    return one_line(error->message);
}

bool is_missing_service(GError* error)
{
    return g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN)
        || g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER);
}

// What the transaction said, filled in by the signal handlers on this thread's own context.
struct Outcome {
    std::optional<std::string> error_details;
    std::optional<guint32> exit;
    bool service_gone { false };
    bool timed_out { false };

    bool decided() const { return exit || service_gone || timed_out; }
};

void on_transaction_signal(GDBusConnection*, char const*, char const*, char const*, char const* name,
    GVariant* parameters, gpointer data)
{
    auto& outcome = *static_cast<Outcome*>(data);
    if (g_strcmp0(name, "ErrorCode") == 0 && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
        guint32 code = 0;
        char const* details = nullptr;
        g_variant_get(parameters, "(u&s)", &code, &details);
        if (!outcome.error_details)
            outcome.error_details = one_line(details);
    } else if (g_strcmp0(name, "Finished") == 0 && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
        guint32 exit = 0;
        guint32 runtime = 0;
        g_variant_get(parameters, "(uu)", &exit, &runtime);
        outcome.exit = exit;
    }
}

// The thread-default main context for the time of one install: the signals of the transaction are
// delivered here, and only this thread iterates it.
class OwnContext {
public:
    OwnContext() : m_context(g_main_context_new()) { g_main_context_push_thread_default(m_context.get()); }
    ~OwnContext() { g_main_context_pop_thread_default(m_context.get()); }
    OwnContext(OwnContext const&) = delete;
    OwnContext& operator=(OwnContext const&) = delete;
    GMainContext* get() const { return m_context.get(); }

private:
    GMainContextPtr m_context;
};

Status run_transaction(GDBusConnection* bus, GMainContext* context, std::string const& package, std::chrono::milliseconds limit)
{
    GErrorPtr error;
    GVariantPtr created(g_dbus_connection_call_sync(bus, service, "/org/freedesktop/PackageKit", service, "CreateTransaction",
        nullptr, G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, call_timeout_ms, nullptr, out(error)));
    if (!created) {
        if (is_missing_service(error.get()))
            return fail("PackageKit is not available: " + describe(error.get()));
        return fail("PackageKit refused a transaction: " + describe(error.get()));
    }
    char const* path = nullptr;
    g_variant_get(created.get(), "(&o)", &path);
    std::string const transaction(path);

    Outcome outcome;
    guint subscription = g_dbus_connection_signal_subscribe(bus, service, transaction_interface, nullptr, transaction.c_str(),
        nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_transaction_signal, &outcome, nullptr);
    guint watch = g_bus_watch_name_on_connection(bus, service, G_BUS_NAME_WATCHER_FLAGS_NONE, nullptr,
        +[](GDBusConnection*, char const*, gpointer data) { static_cast<Outcome*>(data)->service_gone = true; }, &outcome, nullptr);
    AttachedSourcePtr timer(g_timeout_source_new(static_cast<guint>(limit.count())));
    g_source_set_callback(timer.get(), +[](gpointer data) -> gboolean {
        static_cast<Outcome*>(data)->timed_out = true;
        return G_SOURCE_REMOVE;
    }, &outcome, nullptr);
    g_source_attach(timer.get(), context);

    // Interactive: PackageKit lets polkit ask the user, as a package manager started by the user would.
    char const* hints[] = { "interactive=true", nullptr };
    GVariantPtr hinted(g_dbus_connection_call_sync(bus, service, transaction.c_str(), transaction_interface, "SetHints",
        g_variant_new("(^as)", hints), nullptr, G_DBUS_CALL_FLAGS_NONE, call_timeout_ms, nullptr, nullptr));

    // No flags: the package is trusted because its digest came from the manifest over https, not
    // because a repository signed it, so "only trusted" would refuse it.
    char const* files[] = { package.c_str(), nullptr };
    GVariantPtr started(g_dbus_connection_call_sync(bus, service, transaction.c_str(), transaction_interface, "InstallFiles",
        g_variant_new("(t^as)", static_cast<guint64>(0), files), nullptr, G_DBUS_CALL_FLAGS_NONE, call_timeout_ms, nullptr, out(error)));
    std::optional<std::string> failure;
    if (!started) {
        failure = "PackageKit refused the package: " + describe(error.get());
    } else {
        while (!outcome.decided())
            g_main_context_iteration(context, TRUE);
        // A Finished that came with the name's loss still counts.
        while (!outcome.exit && g_main_context_iteration(context, FALSE)) { }
    }

    timer.reset();
    g_bus_unwatch_name(watch);
    g_dbus_connection_signal_unsubscribe(bus, subscription);

    if (failure)
        return fail(*failure);
    if (outcome.exit == exit_success)
        return {};
    if (outcome.exit == exit_cancelled || outcome.exit == exit_cancelled_priority)
        return fail("cancelled");
    if (outcome.exit)
        return fail(outcome.error_details ? *outcome.error_details : "PackageKit failed (exit code " + std::to_string(*outcome.exit) + ")");
    if (outcome.service_gone)
        return fail("PackageKit went away during the transaction");
    // Nothing within the limit: the transaction is called off, so it does not install later unseen.
    GVariantPtr cancelled(g_dbus_connection_call_sync(bus, service, transaction.c_str(), transaction_interface, "Cancel",
        nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, call_timeout_ms, nullptr, nullptr));
    return fail("no answer from PackageKit in time");
}

}

Status PackageKitInstaller::install(std::filesystem::path const& package)
{
    OwnContext context;
    GErrorPtr error;
    // A connection of our own: its signals go to this thread's context, and closing it takes every
    // subscription with it.
    GCharPtr address(m_bus_address.empty() ? g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, out(error))
                                           : g_strdup(m_bus_address.c_str()));
    if (!address)
        return fail("PackageKit is not available: " + describe(error.get()));
    auto bus = adopt_object(g_dbus_connection_new_for_address_sync(address.get(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, out(error)));
    if (!bus)
        return fail("PackageKit is not available: " + describe(error.get()));
    Status status = run_transaction(bus.get(), context.get(), package.string(), m_limit);
    g_dbus_connection_close_sync(bus.get(), nullptr, nullptr);
    return status;
}

}
