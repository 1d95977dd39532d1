// The PackageKit installer against a stand-in PackageKit on a private bus of its own (a dbus-daemon
// started for each test): the calls it makes, and how each way a transaction ends becomes its outcome.

#include "update/packagekit_installer.h"

#include "update_test_support.h"
#include "../support/temp_folder.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

namespace tideloom {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// GDBus hands a call to the handler only if the method is declared here with matching argument
// types.
constexpr char const* manager_xml = R"(<node><interface name="org.freedesktop.PackageKit">
  <method name="CreateTransaction"><arg type="o" direction="out"/></method>
</interface></node>)";
// The ErrorCode and Finished signals are not declared, because emitting a signal on a connection
// does not consult this description.
constexpr char const* transaction_xml = R"(<node><interface name="org.freedesktop.PackageKit.Transaction">
  <method name="SetHints"><arg type="as" direction="in"/></method>
  <method name="InstallFiles"><arg type="t" direction="in"/><arg type="as" direction="in"/></method>
  <method name="Cancel"/>
</interface></node>)";

// A dbus-daemon of the test's own, ended with the test.
class PrivateBus {
public:
    // Returns once the daemon has printed its address, so clients can connect straight away. When
    // the daemon cannot be started or prints nothing, the address stays empty, which the tests
    // assert against before going on.
    PrivateBus()
    {
        // --nofork keeps the daemon as the direct child, so the destructor ends the right process;
        // --print-address writes the address to the piped standard output.
        m_daemon = g_subprocess_new(G_SUBPROCESS_FLAGS_STDOUT_PIPE, nullptr, "dbus-daemon", "--session", "--nofork", "--print-address", nullptr);
        if (!m_daemon)
            return;
        GDataInputStream* out = g_data_input_stream_new(g_subprocess_get_stdout_pipe(m_daemon));
        // Blocks until a whole line has arrived. It gives null when the output ends first, for
        // example because the daemon quit at once.
        gchar* line = g_data_input_stream_read_line(out, nullptr, nullptr, nullptr);
        if (line)
            m_address = line;
        g_free(line);
        g_object_unref(out);
    }
    ~PrivateBus()
    {
        if (m_daemon) {
            g_subprocess_force_exit(m_daemon);
            // Waiting after the forced exit makes sure the process is gone before the next case
            // starts its own bus.
            g_subprocess_wait(m_daemon, nullptr, nullptr);
            g_object_unref(m_daemon);
        }
    }
    std::string const& address() const { return m_address; }

private:
    GSubprocess* m_daemon { nullptr };
    std::string m_address;
};

// The service on its own thread and main context. `finish`: the PkExitEnum it ends every transaction
// with, after an ErrorCode with `details` when that is set; nothing: it never ends one.
class StandInPackageKit {
public:
    // Starts the service and waits up to 10 seconds for its name request to be done; without the
    // wait, the installer could look for PackageKit before it is on the bus. The thread is started
    // in the body, not in the initialiser list, because serve() uses the mutex and other members
    // declared after m_thread.
    StandInPackageKit(std::string const& address, std::optional<guint32> finish, std::string details = {})
        : m_finish(finish), m_details(std::move(details))
    {
        m_thread = std::thread([this, address] { serve(address); });
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, 10s, [this] { return m_ready; });
    }
    ~StandInPackageKit()
    {
        // The quit is queued on the service's context and so runs inside its loop. A direct
        // g_main_loop_quit that came before g_main_loop_run would be lost; a queued one waits for
        // the loop to begin.
        g_main_context_invoke(m_context, +[](gpointer loop) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
        }, m_loop);
        // The thread uses the members until serve() returns, so it has to end before they are
        // destroyed.
        m_thread.join();
    }

    // Every call: "Method args".
    std::vector<std::string> calls()
    {
        std::lock_guard guard(m_mutex);
        return m_calls;
    }
    // For calls that may reach the service after install() has returned. The predicate runs with
    // m_mutex held and therefore reads m_calls directly; going through calls() would lock the
    // mutex a second time. False means that 10 seconds passed without a match.
    bool wait_for_call(std::string const& prefix)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, 10s, [&] {
            return std::any_of(m_calls.begin(), m_calls.end(), [&](std::string const& call) { return call.starts_with(prefix); });
        });
    }

private:
    void note(std::string call)
    {
        std::lock_guard guard(m_mutex);
        m_calls.push_back(std::move(call));
        m_changed.notify_all();
    }

    // Handles both the manager object and the transaction object, told apart by method name. It
    // runs on the service thread, and `data` is the StandInPackageKit. Calls are noted before they
    // are answered, so a caller that has its reply finds the call in the list.
    static void on_call(GDBusConnection* bus, char const*, char const* path, char const*, char const* method,
        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data)
    {
        auto& self = *static_cast<StandInPackageKit*>(data);
        std::string const name(method);
        if (name == "CreateTransaction") {
            self.note(name);
            GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(transaction_xml, nullptr);
            static GDBusInterfaceVTable const vtable { on_call, nullptr, nullptr, { } };
            // The transaction must be registered before its path is returned, or the client's next
            // call could meet an object that does not exist yet.
            g_dbus_connection_register_object(bus, "/org/freedesktop/PackageKit/tid/1", info->interfaces[0], &vtable, data, nullptr, nullptr);
            g_dbus_node_info_unref(info);
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", "/org/freedesktop/PackageKit/tid/1"));
            return;
        }
        // FALSE leaves out type annotations, so the flags print as 0 and not as "uint64 0". A
        // tuple of one keeps its trailing comma, as in (['interactive=true'],).
        gchar* args = g_variant_print(parameters, FALSE);
        self.note(name + " " + path + " " + args);
        g_free(args);
        g_dbus_method_invocation_return_value(invocation, nullptr);
        // The reply goes out first, then ErrorCode, then Finished. D-Bus keeps the order of
        // messages from one sender, so the details arrive before the end they explain.
        if (name == "InstallFiles" && self.m_finish) {
            char const* transaction = "org.freedesktop.PackageKit.Transaction";
            if (!self.m_details.empty())
                g_dbus_connection_emit_signal(bus, nullptr, path, transaction, "ErrorCode", g_variant_new("(us)", 3u, self.m_details.c_str()), nullptr);
            g_dbus_connection_emit_signal(bus, nullptr, path, transaction, "Finished", g_variant_new("(uu)", *self.m_finish, 10u), nullptr);
        }
    }

    void serve(std::string const& address)
    {
        m_context = g_main_context_new();
        // GDBus delivers method calls on the context that is the thread default at registration.
        // Without this line they would go to the global default context, which no test runs.
        g_main_context_push_thread_default(m_context);
        m_loop = g_main_loop_new(m_context, FALSE);
        GDBusConnection* bus = g_dbus_connection_new_for_address_sync(address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(manager_xml, nullptr);
        static GDBusInterfaceVTable const vtable { on_call, nullptr, nullptr, { } };
        g_dbus_connection_register_object(bus, "/org/freedesktop/PackageKit", info->interfaces[0], &vtable, this, nullptr, nullptr);
        g_dbus_node_info_unref(info);
        // The name is requested after the manager object is registered, so whoever sees the name
        // also finds the object. The synchronous call works before the loop runs, since GDBus does
        // its reading and writing on a thread of its own.
        GVariant* owned = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "RequestName", g_variant_new("(su)", "org.freedesktop.PackageKit", 4u), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        if (owned)
            g_variant_unref(owned);
        {
            // Set before the loop runs: calls that arrive in between wait in the context and are
            // handled as soon as it starts.
            std::lock_guard guard(m_mutex);
            m_ready = true;
            m_changed.notify_all();
        }
        g_main_loop_run(m_loop);
        g_dbus_connection_close_sync(bus, nullptr, nullptr);
        g_object_unref(bus);
        g_main_loop_unref(m_loop);
        g_main_context_pop_thread_default(m_context);
        g_main_context_unref(m_context);
    }

    // This and m_details are set before the thread starts and never change, so the handler reads
    // them without the mutex.
    std::optional<guint32> m_finish;
    std::string m_details;
    std::thread m_thread;
    // The context and the loop are created by the service thread before it sets m_ready under the
    // mutex; the constructor's wait for that flag makes them visible to the destructor.
    GMainContext* m_context { nullptr };
    GMainLoop* m_loop { nullptr };
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_ready { false };            // guarded by m_mutex
    std::vector<std::string> m_calls; // guarded by m_mutex
};

TEST(PackageKitInstaller, EachEndOfTheTransactionBecomesItsOutcome)
{
    struct Case {
        char const* name;
        guint32 exit;
        std::string details;
        std::string outcome; // empty: installed
    };
    // Details count for a failure but not for a cancellation: exit 3 with "The task was stopped"
    // still gives "cancelled". A failure without details falls back to a text with the exit code.
    Case const cases[] = {
        { "success", 1, "", "" },
        { "failed", 2, "Dependency resolution failed", "Dependency resolution failed" },
        { "failed without details", 2, "", "PackageKit failed (exit code 2)" },
        { "cancelled", 3, "The task was stopped", "cancelled" },
        { "cancelled for a higher priority", 9, "", "cancelled" },
    };
    test::TempFolder temp;
    fs::path const package = temp.path() / "TideLoom-Player-2.0.0-amd64.deb";
    // The temporary stream closes at the end of the statement, so the content is written before
    // install() gets the path.
    std::ofstream(package) << "a package";
    for (auto const& c : cases) {
        // Declared before the service, so it is destroyed after it: the service can leave while
        // its bus still runs.
        PrivateBus bus;
        ASSERT_FALSE(bus.address().empty());
        StandInPackageKit packagekit(bus.address(), c.exit, c.details);
        Status installed = PackageKitInstaller(10s, bus.address()).install(package);
        EXPECT_EQ(installed ? "" : installed.error(), c.outcome) << c.name;
        // The whole list is compared, so a missing hint, another order or an extra call, such as a
        // Cancel after the end, fails the case.
        std::vector<std::string> const calls {
            "CreateTransaction",
            "SetHints /org/freedesktop/PackageKit/tid/1 (['interactive=true'],)",
            // GDBus checks the argument types against the interface above (t, as).
            "InstallFiles /org/freedesktop/PackageKit/tid/1 (0, ['" + package.string() + "'])",
        };
        EXPECT_EQ(packagekit.calls(), calls) << c.name;
    }
}

TEST(PackageKitInstaller, NoPackageKitOnTheBusIsAnOutcomeToo)
{
    PrivateBus bus;
    ASSERT_FALSE(bus.address().empty());
    // Here the bus works but nobody owns the PackageKit name. Only the start of the message is
    // fixed, since the rest depends on the D-Bus error.
    Status installed = PackageKitInstaller(10s, bus.address()).install("/nonexistent.deb");
    ASSERT_FALSE(installed);
    EXPECT_TRUE(installed.error().starts_with("PackageKit is not available: ")) << installed.error();
    EXPECT_EQ(installed.error().find('\n'), std::string::npos);

    // With no socket at that path the connection itself fails, and the caller gets the same kind
    // of message.
    Status no_bus = PackageKitInstaller(10s, "unix:path=/nonexistent/bus").install("/nonexistent.deb");
    ASSERT_FALSE(no_bus);
    EXPECT_TRUE(no_bus.error().starts_with("PackageKit is not available: ")) << no_bus.error();
}

TEST(PackageKitInstaller, ATransactionWithoutAnEndWithinTheLimitIsCalledOff)
{
    PrivateBus bus;
    ASSERT_FALSE(bus.address().empty());
    StandInPackageKit packagekit(bus.address(), std::nullopt);
    Status installed = PackageKitInstaller(200ms, bus.address()).install("/tmp/p.deb");
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(), "no answer from PackageKit in time");
    // The installer must also call Cancel on the transaction it gives up; returning the error
    // alone would leave it running.
    EXPECT_TRUE(packagekit.wait_for_call("Cancel /org/freedesktop/PackageKit/tid/1"));
}

}
}
