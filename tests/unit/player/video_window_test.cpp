/*
 * Drives the video window through a fake shell whose UI queue the test itself runs, drops or
 * leaves alone. show_video_window is called off the test's thread and waits for the UI work to
 * answer, which gives it a window or an error; hiding takes effect once the queue has run.
 */
#include "../support/player_bench.h"

#include "player/video_window.h"

namespace tideloom {
namespace {

TEST(VideoWindow, IsCreatedOnceAndKept)
{
    test::PlayerBench bench;
    auto first = bench.on_worker([&] { return show_video_window(*bench.shared, true); });
    ASSERT_TRUE(first) << first.error();
    hide_video_window(*bench.shared);
    bench.shell.run_ui();
    EXPECT_FALSE(bench.surface()->visible);
    auto second = bench.on_worker([&] { return show_video_window(*bench.shared, false); });
    ASSERT_TRUE(second);
    EXPECT_EQ(*first, *second);
    auto lock = bench.shell.lock();
    EXPECT_EQ(bench.shell.window("main")->video_surfaces_created, 1);
    // The sessions must hold the same window that both calls returned.
    EXPECT_EQ(bench.shared->sessions.video_window(), *first);
}

TEST(VideoWindow, AnswersWhenTheUiThreadCannot)
{
    test::PlayerBench bench;
    {
        // Nobody runs the UI thread's queue; the limit is shortened so the test waits no real seconds.
        bench.shared->ui_answer_limit = std::chrono::milliseconds(50);
        auto started = std::chrono::steady_clock::now();
        auto outcome = std::async(std::launch::async, [&] { return show_video_window(*bench.shared, true); }).get();
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.error(), "the window did not answer within 50 ms");
        EXPECT_GE(std::chrono::steady_clock::now() - started, bench.shared->ui_answer_limit);
        // The call has given up but its work may still be queued; dropping it keeps it out of the
        // next block.
        bench.shell.drop_ui_work();
        bench.shared->ui_answer_limit = std::chrono::seconds(5);
    }
    {
        // The shell goes away with the work still queued.
        auto answer = std::async(std::launch::async, [&] { return show_video_window(*bench.shared, true); });
        // The first drop may come before the other thread has queued its work, so dropping repeats
        // until the call answers. The five-second limit set above leaves room for this error to
        // come before the timeout's.
        while (answer.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready)
            bench.shell.drop_ui_work();
        auto outcome = answer.get();
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.error(), "the window is gone");
    }
    {
        FakeShell windowless;
        PlayerShared shared(windowless, bench.timers, [] { return LibmpvLoad(fail("unused")); });
        EXPECT_EQ(show_video_window(shared, true).error(), "no window");
    }
}

TEST(VideoWindow, FollowsTheWindowUnlessThePictureIsSmall)
{
    test::PlayerBench bench;
    fit_video_window(*bench.shared); // no window yet: nothing to do
    EXPECT_FALSE(bench.surface());

    ASSERT_TRUE(bench.play(test::live_channel(true)));
    fit_video_window(*bench.shared);
    EXPECT_EQ(bench.surface()->fits, 1);
    bench.libmpv.push_client_message(1, { "tideloom", "close" });
    // The close message is handled on another thread, so the second fit must wait until the state
    // says small; otherwise it could still count.
    ASSERT_TRUE(bench.wait([&] { return bench.snapshot()->small; }, "small"));
    fit_video_window(*bench.shared);
    EXPECT_EQ(bench.surface()->fits, 1);
}

}
}
