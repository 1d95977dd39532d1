/*
 * Runs the program's setup against a fake shell and checks the window it asks for, its start page,
 * what it keeps between runs and how it fails, then tries the reachability probe on loopback
 * sockets. A setup test fills its environment and files first, because run_setup reads them, then
 * looks at what the shell recorded under the shell's lock. The probe has a thread of its own and
 * reaches the window through the UI thread, so run_ui has to be pumped, usually through
 * probe_finished, before a navigation shows up. Locks are declared after the bench and so are gone
 * before its destructor waits.
 */
#include "app/startup.h"

#include "base/timers.h"
#include "base/worker_pool.h"
#include "bridge/app_state.h"
#include "bridge/command_surface.h"
#include "records/window_state.h"
#include "window/reachability_probe.h"

#include "../support/fake_shell.h"
#include "../support/loopback_listener.h"
#include "../support/manual_timers.h"
#include "../support/scoped_env.h"
#include "../support/temp_folder.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <thread>
#include <tuple>

namespace tideloom {
namespace {

// Points the per-user folders into a temporary folder and clears settings that a developer's own
// environment might carry. The check set in the constructor keeps `this`, so a bench must stay
// where it was built.
struct SetupBench {
    SetupBench()
        : config_home("XDG_CONFIG_HOME", folder.path().string())
        , data_home("XDG_DATA_HOME", (folder.path() / "data").string())
        , cache_home("XDG_CACHE_HOME", (folder.path() / "cache").string())
        , devtools("TIDELOOM_DEVTOOLS_PORT", std::nullopt)
        , page("TIDELOOM_PLAYER_URL", std::nullopt)
        // The update check would outlive the bench and reach for the real manifest.
        , no_update("TIDELOOM_NO_UPDATE", "1")
    {
        // The player host never answers here, at once, so the probe shows the start page.
        services.player_host_answers = [this](std::string const& url) {
            probed_url = url;
            return false;
        };
        // The probe asks at once, without the first picture these tests mostly do not show.
        services.probe_at_latest = std::chrono::milliseconds(0);
    }

    // The probe thread holds the shell; let it finish (its navigation to the start page, through the UI
    // thread, is the sign).
    ~SetupBench() { (void)probe_finished(); }

    // Pumps the UI queue until the shell has recorded a navigation, for at most five seconds;
    // false means that time ran out. With no main window it answers true at once, as there is no
    // navigation to wait for. It takes the shell's lock itself, so callers come here without
    // holding it.
    bool probe_finished()
    {
        auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < give_up) {
            shell.run_ui(); // the probe hands its finding to the UI thread
            if (auto lock = shell.lock(); !shell.navigations.empty() || !shell.window("main"))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    // Members are built in this order and destroyed in reverse: the folder comes first because the
    // variables below take their values from its path, and it outlasts them.
    test::TempFolder folder;
    test::ScopedEnv config_home;
    test::ScopedEnv data_home;
    test::ScopedEnv cache_home;
    test::ScopedEnv devtools;
    test::ScopedEnv page;
    test::ScopedEnv no_update;
    FakeShell shell;
    WorkerPool workers { 1 };
    WorkerPool player_lane { 1 };
    TimerThread timers;
    // Built from the pools and timers above, so it has to stay below them. The loader fails each
    // time, and run_setup is still expected to succeed.
    Services services { workers, player_lane, timers, [] { return LibmpvLoad(fail("no libmpv in these tests")); }, {} };
    std::string probed_url; // written on the probe's thread before its navigation
};

TEST(Setup, BuildsTheMainWindowWithItsSettings)
{
    SetupBench bench;
    // Spaces and a plus sign around the number are accepted: the window's port below is plain
    // 9222.
    bench.devtools.set(" +9222 ");
    bench.page.set("https://player.tideloom.tv/webplayer/?lang=hu#top");

    auto application = run_setup(bench.shell, bench.services);
    ASSERT_TRUE(application.ok()) << application.error();

    auto lock = bench.shell.lock();
    auto* window = bench.shell.window("main");
    ASSERT_NE(window, nullptr);
    auto const& spec = window->spec;
    EXPECT_EQ(spec.title, "TideLoom Player");
    EXPECT_EQ(spec.width, 1280);
    EXPECT_EQ(spec.height, 800);
    EXPECT_EQ(spec.min_width, 800);
    EXPECT_EQ(spec.min_height, 480);
    EXPECT_EQ(spec.background_rgb, 0x0B0D12u);
    EXPECT_EQ(spec.url, "https://player.tideloom.tv/webplayer/?lang=hu#top");
    EXPECT_EQ(spec.devtools_port, std::optional<uint16_t>(9222));
    EXPECT_NE(spec.init_script.find("\"https://player.tideloom.tv\""), std::string::npos);
    EXPECT_EQ(spec.init_script.find("__TIDELOOM_ORIGIN__"), std::string::npos);
    EXPECT_EQ(spec.navigation_policy("https://other.example/"), NavigationDecision::OpenExternally);
    EXPECT_TRUE(bench.shell.page_call_handler != nullptr);
    ASSERT_TRUE(bench.shell.local_assets.contains("/index.html"));
    EXPECT_NE(bench.shell.local_assets.at("/index.html").body.find("https://player.tideloom.tv/"), std::string::npos);
    EXPECT_EQ(application.value()->state->player_origin, "https://player.tideloom.tv");
}

TEST(Setup, ShowsTheStartPageWhenThePlayerHostDoesNotAnswer)
{
    SetupBench bench;
    bench.page.set("https://player.tideloom.tv/webplayer/?lang=hu");
    ASSERT_TRUE(run_setup(bench.shell, bench.services).ok());
    ASSERT_TRUE(bench.probe_finished());
    auto lock = bench.shell.lock();
    EXPECT_EQ(bench.probed_url, "https://player.tideloom.tv/webplayer/?lang=hu");
    ASSERT_EQ(bench.shell.navigations.size(), 1u);
    // The address travels percent-encoded in `to`, ':' as %3A and '/' as %2F, so its own
    // "?lang=hu" cannot be taken for part of the start page's query.
    EXPECT_TRUE(bench.shell.navigations[0].starts_with("tideloom://localhost/index.html?to=https%3A%2F%2Fplayer"));
}

// The probe's thread starts with the window's first picture, or at its time limit: until then no
// thread exists that could ask the host.
struct ProbeAfterPaint : SetupBench {
    // Runs setup with `timed` instead of the base's services, so the one-second limit hangs on a
    // clock that the test moves. The copied check still records into the base's probed_url. The
    // result is tested with EXPECT because gtest's ASSERT macros cannot stand in a constructor.
    ProbeAfterPaint()
    {
        timed.player_host_answers = services.player_host_answers;
        timed.probe_at_latest = std::chrono::seconds(1);
        EXPECT_TRUE(run_setup(shell, timed).ok());
    }

    bool asked()
    {
        auto lock = shell.lock();
        return !probed_url.empty();
    }

    test::ManualTimers manual;
    Services timed { workers, player_lane, manual, [] { return LibmpvLoad(fail("no libmpv in these tests")); }, {} };
};

TEST(Setup, TheProbeAsksOnceTheWindowHasShownItsPage)
{
    ProbeAfterPaint bench;
    EXPECT_FALSE(bench.asked()) << "the probe asked before the first picture";
    std::function<void()> first_paint;
    {
        auto lock = bench.shell.lock();
        // The callback is copied under the lock and called after its release, as the probe it sets
        // off needs the shell too.
        first_paint = bench.shell.window("main")->spec.on_first_paint;
    }
    ASSERT_TRUE(first_paint);
    first_paint();
    ASSERT_TRUE(bench.probe_finished());
    bench.manual.advance(std::chrono::seconds(1)); // its time limit, later, asks nothing more
    bench.shell.run_ui();
    auto lock = bench.shell.lock();
    EXPECT_EQ(bench.probed_url, "https://player.tideloom.tv/webplayer/");
    EXPECT_EQ(bench.shell.navigations.size(), 1u);
}

TEST(Setup, TheProbeAsksAtItsTimeLimitWhenThePageNeverPaints)
{
    ProbeAfterPaint bench;
    bench.manual.advance(std::chrono::milliseconds(999));
    EXPECT_FALSE(bench.asked()) << "the probe asked before its time limit";
    // 999 ms and this one make exactly the limit of 1000 ms, so the probe is due at the limit and
    // not a tick later.
    bench.manual.advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(bench.probe_finished());
    auto lock = bench.shell.lock();
    EXPECT_EQ(bench.probed_url, "https://player.tideloom.tv/webplayer/");
}

TEST(Setup, KeepsTheWindowsPlaceBetweenRuns)
{
    auto file = [](SetupBench& bench) { return bench.folder.path() / "tv.tideloom.Player" / ".window-state.json"; };
    WindowGeometry last { 1000, 700, 40, 30, false };
    {
        SetupBench first;
        ASSERT_TRUE(run_setup(first.shell, first.services).ok());
        std::function<void(WindowGeometry const&)> closed;
        {
            auto lock = first.shell.lock();
            EXPECT_FALSE(first.shell.window("main")->spec.saved_geometry.has_value());
            closed = first.shell.window("main")->spec.on_closed;
        }
        ASSERT_TRUE(closed);
        // Closing the window is what saves the geometry, and the file has to be there when the
        // callback returns: the next line looks without waiting.
        closed(last);
        ASSERT_TRUE(std::filesystem::exists(file(first)));
        // The next run reads the same per-user folder.
        SetupBench second;
        // Replaces the second bench's own folder, and has to come before run_setup. `first` is
        // still in scope, so its folder is too.
        second.config_home.set(first.folder.path().string());
        ASSERT_TRUE(run_setup(second.shell, second.services).ok());
        auto lock = second.shell.lock();
        auto saved = second.shell.window("main")->spec.saved_geometry;
        ASSERT_TRUE(saved.has_value());
        EXPECT_EQ(std::tuple(saved->width, saved->height, saved->x, saved->y, saved->maximized), std::tuple(1000, 700, 40, 30, false));
    }
}

TEST(Setup, IgnoresAPlayerUrlOffThePlayerHost)
{
    SetupBench bench;
    // Host and path are right, but the scheme is http. That is enough to drop the address and open
    // the default page over https.
    bench.page.set("http://player.tideloom.tv/webplayer/");
    auto application = run_setup(bench.shell, bench.services);
    ASSERT_TRUE(application.ok());
    auto lock = bench.shell.lock();
    EXPECT_EQ(bench.shell.window("main")->spec.url, "https://player.tideloom.tv/webplayer/");
    EXPECT_FALSE(bench.shell.window("main")->spec.devtools_port.has_value());
}

TEST(Setup, TakesTheSavedInterfaceLanguage)
{
    SetupBench bench;
    auto folder = bench.folder.path() / "tv.tideloom.Player";
    std::filesystem::create_directories(folder);
    // The stream is a temporary, so the file is written and closed at the semicolon, before setup
    // reads it. The space and the line break have to be trimmed, leaving "hu".
    std::ofstream(folder / "ui_language") << " hu\n";
    auto application = run_setup(bench.shell, bench.services);
    ASSERT_TRUE(application.ok());
    EXPECT_EQ(**application.value()->state->ui_language.lock(), "hu");
}

TEST(Setup, FailsWhenTheWindowCannotBeCreated)
{
    SetupBench bench;
    bench.shell.fail_create_window = true;
    auto application = run_setup(bench.shell, bench.services);
    ASSERT_FALSE(application.ok());
    EXPECT_EQ(application.error(), "no display");
}

// A one-connection HTTP server on loopback that answers with `response`, or never answers when empty.
class TinyServer {
public:
    explicit TinyServer(std::string response)
    {
        m_thread = std::thread([this, response = std::move(response)] {
            UniqueFd client(::accept(m_listener.fd(), nullptr, nullptr));
            if (!client)
                return;
            char buffer[4096];
            [[maybe_unused]] ssize_t got = ::read(client.get(), buffer, sizeof buffer);
            if (!response.empty()) {
                [[maybe_unused]] ssize_t sent = ::write(client.get(), response.data(), response.size());
            }
            // Holds the connection open until the destructor runs. Closing early would end the
            // client's wait by itself, and the silent server would no longer test the time limit.
            while (!m_done)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        });
    }
    ~TinyServer()
    {
        // The thread may be in either of two waits when it is told to stop: the flag ends the loop
        // that holds the connection, the shutdown ends accept when no client came. Without both,
        // the join could hang.
        m_done = true;
        ::shutdown(m_listener.fd(), SHUT_RDWR); // ends a wait in accept
        m_thread.join();
    }
    std::string url() const { return m_listener.origin() + "/webplayer/"; }

private:
    test::LoopbackListener m_listener { 4 };
    std::atomic<bool> m_done { false };
    std::thread m_thread;
};

TEST(ReachabilityProbe, AnyHttpAnswerCountsEvenAnError)
{
    TinyServer unavailable("HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\n\r\n");
    EXPECT_TRUE(server_answers(unavailable.url(), std::chrono::seconds(5)));
}

TEST(ReachabilityProbe, SilenceAndRefusalCountAsNoAnswer)
{
    TinyServer silent("");
    // The server reads the request and writes nothing, so it is the 300 ms limit that ends this
    // call.
    EXPECT_FALSE(server_answers(silent.url(), std::chrono::milliseconds(300)));
    // Relies on nothing listening on loopback port 9, so that the connection is refused.
    EXPECT_FALSE(server_answers("http://127.0.0.1:9/webplayer/", std::chrono::seconds(5)));
}

TEST(ReachabilityProbe, SaysSoOnlyWhenNothingAnswers)
{
    TinyServer unavailable("HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\n\r\n");
    int no_answers = 0;
    reachability_probe(unavailable.url(), head_request_check(std::chrono::seconds(5)), [&] { ++no_answers; });
    EXPECT_EQ(no_answers, 0);
    reachability_probe("http://127.0.0.1:9/web player/?a=b&c=d", head_request_check(std::chrono::seconds(5)), [&] { ++no_answers; });
    EXPECT_EQ(no_answers, 1);
}

TEST(Setup, KeepsTheWebProfilePrivateInTheUsersFolders)
{
    SetupBench bench;
    ASSERT_TRUE(run_setup(bench.shell, bench.services).ok());
    auto lock = bench.shell.lock();
    auto const& profile = bench.shell.window("main")->spec.profile;
    ASSERT_TRUE(profile.has_value());
    EXPECT_EQ(profile->data, bench.folder.path() / "data" / "tv.tideloom.Player");
    EXPECT_EQ(profile->cache, bench.folder.path() / "cache" / "tv.tideloom.Player" / "web");
    // owner_all as the whole of the permissions is mode 0700, with nothing for group or others.
    // The folder above "web" is checked as well, since it is the program's own too.
    for (auto const& folder : { profile->data, profile->cache, profile->cache.parent_path() })
        EXPECT_EQ(std::filesystem::status(folder).permissions(), std::filesystem::perms::owner_all) << folder;
}

TEST(Setup, KeepsNothingWhenTheProfileCannotBeMadePrivate)
{
    SetupBench bench;
    // A file where the data folder would be: no profile, rather than one in a place of the user's choosing.
    std::filesystem::create_directories(bench.folder.path() / "data");
    // A file already holds the name, so the folder cannot be created. Setup still has to succeed,
    // with a window that has no profile.
    std::ofstream(bench.folder.path() / "data" / "tv.tideloom.Player") << "not a folder";
    ASSERT_TRUE(run_setup(bench.shell, bench.services).ok());
    auto lock = bench.shell.lock();
    EXPECT_FALSE(bench.shell.window("main")->spec.profile.has_value());
}

}
}
