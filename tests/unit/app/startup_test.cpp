#include "app/startup.h"

#include "base/worker_pool.h"
#include "records/identity.h"
#include "../support/fake_shell.h"
#include "../support/manual_timers.h"
#include "../support/scoped_env.h"
#include "../support/temp_folder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>

namespace tideloom {
namespace {

using namespace std::chrono_literals;
using test::ManualTimers;
using test::ScopedEnv;
using test::TempFolder;

// The setup step on an in-memory shell, in a home of its own, with a libmpv loader that only says when
// it was asked to load.
class StartupLibmpvLoad : public ::testing::Test {
protected:
    void SetUp() override { m_umask = umask(0022); }
    // The setup step makes the process's new files private; the other tests keep the usual mask.
    void TearDown() override { umask(m_umask); }

    std::shared_ptr<Application> setup()
    {
        Services services { workers, player_lane, timers, [this]() -> LibmpvLoad {
            loads.set_value();
            return fail("no libmpv in this test");
        }, {} };
        services.player_host_answers = [](std::string const&) { return true; };
        services.libmpv_load_at_latest = limit;
        auto built = run_setup(shell, services);
        EXPECT_TRUE(built) << (built ? "" : built.error());
        return built ? *built : nullptr;
    }

    void first_paint()
    {
        std::function<void()> paint;
        {
            auto held = shell.lock();
            auto* window = shell.window(main_window_label);
            ASSERT_NE(window, nullptr);
            paint = window->spec.on_first_paint;
        }
        ASSERT_TRUE(paint) << "the main window asks to be told of its first picture";
        paint();
    }

    bool loaded_within(std::chrono::milliseconds wait) { return load_seen.wait_for(wait) == std::future_status::ready; }

    TempFolder home;
    ScopedEnv config { "XDG_CONFIG_HOME", (home.path() / "config").string() };
    ScopedEnv data { "XDG_DATA_HOME", (home.path() / "data").string() };
    ScopedEnv cache { "XDG_CACHE_HOME", (home.path() / "cache").string() };
    ScopedEnv no_update { "TIDELOOM_NO_UPDATE", "1" };
    ScopedEnv timing { "TIDELOOM_TIMING", std::nullopt };
    FakeShell shell;
    WorkerPool workers { 1 };
    WorkerPool player_lane { 1 };
    ManualTimers timers;
    std::chrono::milliseconds const limit { 10s };
    std::promise<void> loads;
    std::future<void> load_seen { loads.get_future() };
    mode_t m_umask { 0 };
};

TEST_F(StartupLibmpvLoad, WaitsForTheWindowsFirstPicture)
{
    auto application = setup();
    // Nothing else can start it: the load's thread is made by the picture or by the time limit.
    EXPECT_FALSE(loaded_within(0ms)) << "libmpv loads while the window is still starting";
    first_paint();
    EXPECT_TRUE(loaded_within(5s)) << "libmpv was not loaded after the first picture";
    timers.advance(limit); // the time limit, later, is harmless
}

TEST_F(StartupLibmpvLoad, LoadsAtTheTimeLimitWhenThePageNeverPaints)
{
    auto application = setup();
    timers.advance(limit - 1ms);
    EXPECT_FALSE(loaded_within(0ms)) << "libmpv loads before its time limit";
    timers.advance(1ms);
    EXPECT_TRUE(loaded_within(5s)) << "libmpv was not loaded at the time limit";
    first_paint(); // a late picture loads nothing more
}

}
}
