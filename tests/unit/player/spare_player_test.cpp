// The warm player: a spare mpv instance made ready before the page asks, which the next play takes, so
// that the play itself creates nothing; what depends on the request is set when the stream loads.

#include "../support/player_bench.h"

#include "base/json_reader.h"
#include "player/native_play.h"
#include "player/page_events.h"
#include "player/small_mode.h"
#include "player/spare_player.h"

#include <algorithm>
#include <future>
#include <thread>

namespace tideloom {
namespace {

using test::clip;
using test::count_prefixed;
using test::FakeLibmpv;
using test::live_channel;
using test::PlayerBench;

using Lines = std::vector<std::string>;

// A load of a stream; a spare's own warm-up is a source that FFmpeg makes.
constexpr char const* stream_load = "command loadfile|https://";

Lines lines_starting(Lines lines, std::string_view prefix)
{
    std::erase_if(lines, [&](std::string const& line) { return !line.starts_with(prefix); });
    return lines;
}

// Makes the spare as the start-up thread does, while this thread serves the UI thread.
void prepare(PlayerBench& bench)
{
    bench.on_worker([&] {
        prepare_spare_player(bench.shared);
        return 0;
    });
}

// Waits until a spare is ready and has settled (its thread has run what it was handed).
bool spare_ready(PlayerBench& bench, int instance)
{
    return bench.wait([&] { return bench.libmpv.instance_count() == instance
                                && count_prefixed(bench.libmpv.journal(instance), "observe ") == 4; },
        "spare ready");
}

TEST(SparePlayer, IsMadeOnceLibmpvIsLoadedAndWaitsWithoutAStream)
{
    PlayerBench bench(true);
    prepare(bench);
    ASSERT_TRUE(spare_ready(bench, 1));
    auto journal = bench.actions(1);
    EXPECT_NE(std::find(journal.begin(), journal.end(), "initialize"), journal.end());
    EXPECT_NE(std::find(journal.begin(), journal.end(), "option wid=" + std::to_string(bench.surface()->target.window)),
        journal.end());
    // The table every stream has, nothing that depends on a request.
    EXPECT_EQ(lines_starting(journal, "command keybind|").size(), 19u);
    EXPECT_EQ(lines_starting(journal, stream_load).size(), 0u);
    EXPECT_EQ(lines_starting(journal, "set force-media-title").size(), 0u);
    // It waits paused on a picture and a sound of its own making, which opens the audio output and
    // sets up the decoders and the video output before any stream.
    auto paused = std::find(journal.begin(), journal.end(), "set pause=yes");
    auto warm_up = std::find_if(journal.begin(), journal.end(), [](auto const& line) { return line.starts_with("command loadfile|av://lavfi:"); });
    ASSERT_NE(warm_up, journal.end());
    EXPECT_LT(paused, warm_up);
    EXPECT_EQ(lines_starting(journal, "command loadfile").size(), 1u);
    EXPECT_EQ(lines_starting(journal, "command change-list").size(), 0u);
    // Hidden, no sound, the keyboard left to the page: nothing plays, and nothing is current.
    EXPECT_FALSE(bench.surface()->visible);
    EXPECT_FALSE(bench.player());
    {
        auto lock = bench.shell.lock();
        EXPECT_EQ(bench.shell.window("main")->focus_requests, 0);
    }
    // A second call while one is ready makes no other.
    prepare(bench);
    EXPECT_EQ(bench.libmpv.instance_count(), 1);
}

TEST(SparePlayer, APlayTakesItAndCreatesNothing)
{
    struct Case {
        char const* name;
        nlohmann::json request;
        Lines at_load; // what the load sets that the spare could not know
    };
    Case const cases[] = {
        { "a film from its place", [] { auto r = clip(); r["position"] = 61.5; return r; }(),
            { "set pause=no", "set force-media-title=Clip", "set start=61", "command keybind|PGUP|seek 600",
                "command loadfile|https://media.example/clip.mp4|replace" } },
        { "a live channel starting small", live_channel(true, true),
            { "command change-list|script-opts|append|osc-windowcontrols=no", "command keybind|UP|script-message tideloom zap 1",
                "command keybind|MBTN_LEFT|script-message tideloom expand", "set force-media-title=One", "set start=none",
                "command loadfile|https://media.example/live/one.m3u8|replace" } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        PlayerBench bench(true);
        prepare(bench);
        ASSERT_TRUE(spare_ready(bench, 1));
        auto made = bench.actions(1).size();

        ASSERT_TRUE(bench.play(c.request));
        ASSERT_TRUE(bench.libmpv.wait_for(1, stream_load));
        EXPECT_EQ(bench.libmpv.instance_count(), 1) << "no mpv_create on the play path";
        auto journal = bench.actions(1);
        Lines after(journal.begin() + static_cast<std::ptrdiff_t>(made), journal.end());
        EXPECT_EQ(lines_starting(after, "option ").size(), 0u);
        EXPECT_EQ(count_prefixed(after, "initialize"), 0u);
        for (auto const& line : c.at_load)
            EXPECT_NE(std::find(after.begin(), after.end(), line), after.end()) << line;
        EXPECT_EQ(bench.surface()->visible, !c.request.value("start_mini", false));
        auto player = bench.snapshot();
        ASSERT_TRUE(player);
        EXPECT_EQ(player->load_id, 1u);
        // The stream plays: the warm-up's pause is not left behind.
        EXPECT_FALSE(player->paused);
    }
}

TEST(SparePlayer, IsOfferedOnlyOnceMpvHasMadeItsWindow)
{
    PlayerBench bench(true);
    bench.libmpv.window_made(false);
    bench.shared->spare_window_limit = std::chrono::minutes(1);
    auto making = std::async(std::launch::async, [&] { prepare_spare_player(bench.shared); });
    // Created and initialised, its window still to come: a play now makes a player of its own.
    ASSERT_TRUE(bench.wait([&] { return count_prefixed(bench.libmpv.journal(1), "command keybind|") == 19; }, "spare initialised"));
    ASSERT_TRUE(bench.play(clip()));
    ASSERT_TRUE(bench.libmpv.wait_for(2, stream_load));
    EXPECT_EQ(lines_starting(bench.actions(1), stream_load).size(), 0u);
    // The window comes while the film plays, on the other surface: the spare is offered only now, for
    // what comes after the film.
    EXPECT_EQ(lines_starting(bench.timing_lines(), "native_spare ").size(), 0u);
    bench.libmpv.push_event(1, MPV_EVENT_VIDEO_RECONFIG);
    bench.libmpv.push_event(1, MPV_EVENT_PLAYBACK_RESTART); // the warm-up's picture
    ASSERT_TRUE(bench.wait([&] { return making.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, "spare made"));
    EXPECT_EQ(lines_starting(bench.timing_lines(), "native_spare "), Lines { "native_spare ready" });
    EXPECT_FALSE(bench.libmpv.destroyed(1));
    EXPECT_EQ(lines_starting(bench.actions(1), stream_load).size(), 0u);
}

TEST(SparePlayer, WhoseWarmUpCannotBeMadeIsOfferedWithItsWindow)
{
    // A libmpv whose FFmpeg has no generated sources ends the warm-up at once.
    PlayerBench bench(true);
    bench.libmpv.window_made(false);
    bench.shared->spare_window_limit = std::chrono::minutes(1);
    auto making = std::async(std::launch::async, [&] { prepare_spare_player(bench.shared); });
    ASSERT_TRUE(bench.wait([&] { return count_prefixed(bench.libmpv.journal(1), "command loadfile|av://lavfi:") == 1; }, "warm-up loaded"));
    bench.libmpv.push_end_file(1, MPV_END_FILE_REASON_ERROR, MPV_ERROR_LOADING_FAILED);
    bench.libmpv.push_event(1, MPV_EVENT_VIDEO_RECONFIG);
    ASSERT_TRUE(bench.wait([&] { return making.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, "spare made"));
    EXPECT_EQ(lines_starting(bench.timing_lines(), "native_spare "), Lines { "native_spare ready" });
    bench.libmpv.window_made(true); // for the spare that the first picture makes
    // It plays the page's stream like any other spare, and its warm-up's failure is no failure of that stream.
    ASSERT_TRUE(bench.play(clip()));
    ASSERT_TRUE(bench.libmpv.wait_for(1, stream_load));
    EXPECT_EQ(bench.libmpv.instance_count(), 1);
    bench.first_picture();
    auto player = bench.snapshot();
    ASSERT_TRUE(player);
    EXPECT_EQ(player->retries, 0u);
    EXPECT_EQ(player->load_id, 1u);
}

TEST(SparePlayer, WhoseWindowNeverComesIsOfferedAtTheLimit)
{
    for (bool made : { true, false }) {
        SCOPED_TRACE(made ? "window made" : "no window");
        PlayerBench bench(true);
        bench.libmpv.window_made(made);
        bench.shared->spare_window_limit = std::chrono::milliseconds(made ? 60'000 : 20);
        prepare(bench);
        ASSERT_TRUE(spare_ready(bench, 1));
        Lines expected;
        if (!made)
            expected.push_back("native_spare window not made in time");
        expected.push_back("native_spare ready");
        EXPECT_EQ(lines_starting(bench.timing_lines(), "native_spare "), expected);
        ASSERT_TRUE(bench.play(clip()));
        ASSERT_TRUE(bench.libmpv.wait_for(1, stream_load));
        EXPECT_EQ(bench.libmpv.instance_count(), 1);
    }
}

TEST(SparePlayer, AFirstPictureOrAPlayersEndMakesTheNextOne)
{
    PlayerBench bench(true);
    ASSERT_TRUE(bench.play(clip()));
    ASSERT_EQ(bench.libmpv.instance_count(), 1) << "nothing was ready: the play made its own";
    // The film shows: the next play (the next episode at its end) finds a spare on the other surface.
    bench.first_picture();
    ASSERT_TRUE(spare_ready(bench, 2));
    EXPECT_FALSE(bench.libmpv.destroyed(1));
    EXPECT_EQ(lines_starting(bench.actions(2), stream_load).size(), 0u);
    {
        auto lock = bench.shell.lock();
        auto const& second = bench.shell.window("main")->second_video_surface;
        ASSERT_TRUE(second);
        EXPECT_FALSE(second->visible);
        auto journal = bench.libmpv.journal(2);
        EXPECT_NE(std::find(journal.begin(), journal.end(), "option wid=" + std::to_string(second->target.window)), journal.end());
    }
    bench.libmpv.push_end_file(1, MPV_END_FILE_REASON_EOF);
    ASSERT_TRUE(bench.wait([&] { return bench.libmpv.destroyed(1); }, "first player gone"));

    // The next play takes it and creates nothing; with no picture of its own yet, only its end makes
    // another.
    ASSERT_TRUE(bench.play(live_channel()));
    ASSERT_TRUE(bench.libmpv.wait_for(2, stream_load));
    EXPECT_EQ(bench.libmpv.instance_count(), 2);
    EXPECT_TRUE(end_playback(*bench.shared, Notify::Page));
    ASSERT_TRUE(spare_ready(bench, 3));
}

// The spare's video output and the player's never share a surface: a zap opens under the picture.
TEST(SparePlayer, APlayWhileTheSpareIsBeingMadeTakesTheOtherSurface)
{
    PlayerBench bench(true);
    // The spare is under way (its surface chosen, its window asked of the UI thread, not yet answered)
    // when the page's first play comes and asks for its own; only then does the UI thread answer both.
    auto queued = [&](std::size_t tasks) {
        for (int i = 0; i < 5000 && bench.shell.waiting_ui_work() < tasks; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return bench.shell.waiting_ui_work() >= tasks;
    };
    auto making = std::async(std::launch::async, [&] { prepare_spare_player(bench.shared); });
    ASSERT_TRUE(queued(1)) << "the spare's window asked for";
    auto text = live_channel().dump();
    auto playing = std::async(std::launch::async, [&] { return native_play(bench.shared, parse_json_strict(text)->root()); });
    ASSERT_TRUE(queued(2)) << "the play's window asked for";
    auto done = [](auto& future) { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; };
    ASSERT_TRUE(bench.wait([&] { return done(making) && done(playing); }, "spare made and play started"));
    ASSERT_TRUE(playing.get());
    ASSERT_TRUE(bench.settle());
    ASSERT_EQ(bench.libmpv.instance_count(), 2);
    auto window_of = [&](int instance) {
        auto journal = bench.libmpv.journal(instance);
        auto wid = std::find_if(journal.begin(), journal.end(), [](std::string const& line) { return line.starts_with("option wid="); });
        return wid == journal.end() ? std::string() : *wid;
    };
    EXPECT_FALSE(window_of(1).empty());
    EXPECT_NE(window_of(1), window_of(2));

    // So the next channel opens in the spare, under the picture, not in place of it. (Which of mpv's
    // two instances plays is told by its journal: the two were made side by side.)
    int player = count_prefixed(bench.libmpv.journal(1), stream_load) ? 1 : 2;
    int spare = 3 - player;
    bench.first_picture(player);
    auto next = live_channel();
    next["url"] = "https://media.example/live/two.m3u8";
    next["key"] = "ch-2";
    ASSERT_TRUE(bench.play(next));
    EXPECT_TRUE(bench.libmpv.wait_for(spare, "command loadfile|https://media.example/live/two.m3u8|replace"));
}

TEST(SparePlayer, ShortMemoryDropsItUntilTheNextPlayersEnd)
{
    PlayerBench bench(true);
    prepare(bench);
    ASSERT_TRUE(spare_ready(bench, 1));
    drop_spare_player(*bench.shared);
    ASSERT_TRUE(bench.wait([&] { return bench.libmpv.destroyed(1); }, "spare gone"));
    // Its going makes no other; the next play makes its own, and its end the next spare.
    ASSERT_TRUE(bench.play(clip()));
    EXPECT_EQ(bench.libmpv.instance_count(), 2);
    EXPECT_EQ(lines_starting(bench.actions(1), stream_load).size(), 0u);
    EXPECT_TRUE(end_playback(*bench.shared, Notify::No));
    ASSERT_TRUE(spare_ready(bench, 3));
}

TEST(SparePlayer, SwitchedOffNoneIsKept)
{
    struct Setting {
        std::optional<std::string> value;
        bool warm;
    };
    for (auto const& c : { Setting { "0", false }, Setting { "1", true }, Setting { "00", true }, Setting { std::nullopt, true } }) {
        SCOPED_TRACE("TIDELOOM_WARM_PLAYER=" + c.value.value_or("(unset)"));
        test::ScopedEnv setting("TIDELOOM_WARM_PLAYER", c.value);
        FakeShell shell;
        test::ManualTimers timers;
        PlayerShared shared(shell, timers, [] { return LibmpvLoad(fail("unused")); });
        EXPECT_EQ(shared.warm_player.load(), c.warm);
    }

    test::ScopedEnv off("TIDELOOM_WARM_PLAYER", std::string("0"));
    PlayerBench bench;
    bench.shared = std::make_shared<PlayerShared>(bench.shell, bench.timers, [] { return load_libmpv(test::fake_libmpv_search()); });
    prepare(bench);
    ASSERT_TRUE(bench.play(clip()));
    EXPECT_EQ(bench.libmpv.instance_count(), 1);
    std::weak_ptr<PlayerSession> session = bench.player();
    EXPECT_TRUE(end_playback(*bench.shared, Notify::Page));
    // The session's thread lets go of it last, after the point where it would make a spare.
    bench.timers.clear();
    ASSERT_TRUE(bench.wait([&] { return session.expired(); }, "player's thread done"));
    EXPECT_EQ(bench.libmpv.instance_count(), 1);
}

}
}
