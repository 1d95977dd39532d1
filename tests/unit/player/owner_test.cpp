// The owner thread of a player instance: mpv may hold it up for as long as a slow network takes, and
// nothing the page or the window does waits for that; the handle goes on that thread. And the page's
// player commands, through the command surface, apply in the order the page sent them.

#include "../bridge/command_test_support.h"
#include "../support/player_bench.h"

#include "bridge/app_state.h"
#include "bridge/window_commands.h"
#include "player/mini_rect.h"
#include "player/native_key.h"
#include "player/small_mode.h"
#include "player/native_subtitles.h"
#include "player/subtitles.h"
#include "player/video_window.h"

#include <future>
#include <mutex>

namespace tideloom {
namespace {

using namespace std::chrono_literals;
using test::clip;
using test::count_prefixed;
using test::live_channel;
using test::PlayerBench;

// Runs `work` on a thread of its own and tells whether it finished within `limit`; a call that does
// not is left to finish later (the bench releases mpv at its end).
template<typename Work>
bool completes_within(Work work, std::chrono::milliseconds limit)
{
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    std::thread([done, work = std::move(work)]() mutable {
        work();
        done->set_value();
    }).detach();
    return finished.wait_for(limit) == std::future_status::ready;
}

// The thread the current player's owner runs on, as it says itself.
std::thread::id owner_thread(PlayerBench& bench)
{
    auto player = bench.player();
    if (!player)
        return {};
    auto seen = std::make_shared<std::promise<std::thread::id>>();
    auto answer = seen->get_future();
    player->post([seen](MpvHandle const&) { seen->set_value(std::this_thread::get_id()); });
    return answer.wait_for(5s) == std::future_status::ready ? answer.get() : std::thread::id();
}

TEST(PlayerOwner, WhileMpvHoldsItsCommandNothingOfThePageOrTheWindowWaits)
{
    // The mpv commands a slow server holds up: the load, and a subtitle track once pictures flow.
    char const* const cases[] = { "loadfile", "sub-add" };
    for (std::string blocked : cases) {
        SCOPED_TRACE(blocked);
        PlayerBench bench;
        AppState state("https://player.tideloom.tv", bench.shared, "en", std::nullopt);
        if (blocked == "loadfile") {
            bench.libmpv.block_command("loadfile", true);
            // The play answers; its owner goes on to be held up in mpv.
            auto answer = std::async(std::launch::async, [&] {
                auto document = parse_json_strict(live_channel(true, true).dump());
                return native_play(bench.shared, document->root());
            });
            while (answer.wait_for(1ms) != std::future_status::ready)
                bench.shell.run_ui();
            ASSERT_TRUE(answer.get());
        } else {
            ASSERT_TRUE(bench.play(live_channel(true, true)));
            bench.first_picture();
            bench.libmpv.block_command("sub-add", true);
            hand_subtitles_to_player(*bench.shared, { { { "https://player.tideloom.tv/slow2.vtt", "de", "Deutsch" } }, false });
        }
        ASSERT_TRUE(bench.libmpv.wait_for(1, "blocked " + blocked));

        // The window's resize handler runs on the UI thread: this one.
        auto started = std::chrono::steady_clock::now();
        fit_video_window(*bench.shared);
        EXPECT_LT(std::chrono::steady_clock::now() - started, 100ms) << "resize";
        EXPECT_TRUE(completes_within([&] { place_small_picture(*bench.shared, { 10, 10, 320, 180, true, 1 }); }, 100ms)) << "rectangle";
        EXPECT_TRUE(completes_within([&] { (void)native_key(*bench.shared, "UP"); }, 100ms)) << "key";
        EXPECT_TRUE(completes_within([&] {
            auto document = parse_json_strict(live_channel(true, true).dump());
            (void)native_play(bench.shared, document->root());
        }, 100ms)) << "second play";
        EXPECT_TRUE(completes_within([&] { (void)page_ready(state); }, 100ms)) << "page_ready";

        // Once mpv lets go, the owner does what was queued meanwhile, in order.
        bench.libmpv.block_command(blocked, false);
        EXPECT_TRUE(bench.libmpv.wait_for(1, "destroy"));
    }
}

TEST(PlayerOwner, TheHandleIsDestroyedOnItsOwnersThread)
{
    struct Case {
        char const* name;
        std::function<void(PlayerBench&)> end; // runs on a thread of its own
    };
    Case const cases[] = {
        { "a page command ends it", [](PlayerBench& bench) { end_playback(*bench.shared, Notify::Page); } },
        { "the timer thread gives it up",
            [](PlayerBench& bench) {
                // No picture: the watchdog, one retry, and the watchdog of the retry.
                bench.advance(first_picture_limit);
                bench.timers.advance(1s);
                ASSERT_TRUE(bench.libmpv.wait_for(1, "command loadfile", test::FakeLibmpv::default_timeout, 2));
                bench.settle();
                bench.timers.advance(first_picture_limit);
            } },
        { "its own Back button", [](PlayerBench& bench) { bench.libmpv.push_client_message(1, { "tideloom", "close" }); } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        PlayerBench bench;
        testing::internal::CaptureStderr();
        ASSERT_TRUE(bench.play(clip()));
        auto owner = owner_thread(bench);
        ASSERT_NE(owner, std::thread::id());
        std::thread::id ender;
        std::thread([&] {
            ender = std::this_thread::get_id();
            c.end(bench);
        }).join();
        ASSERT_TRUE(bench.wait([&] { return bench.libmpv.destroyed(1); }, "instance destroyed"));
        (void)testing::internal::GetCapturedStderr();
        EXPECT_EQ(bench.libmpv.destroyed_on(1), owner);
        EXPECT_NE(owner, ender);
        EXPECT_NE(owner, std::this_thread::get_id());
        EXPECT_EQ(count_prefixed(bench.libmpv.journal(1), "destroy"), 1u);
        EXPECT_EQ(bench.libmpv.calls_after_destroy(1), 0);
    }
}

// Each play and close of a film would otherwise leave the process bigger: what mpv freed is given back
// once its instance is gone, by the owner, so neither the page's commands nor the window wait for it.
TEST(PlayerOwner, FreeMemoryIsGivenBackOnTheOwnersThreadOnceTheInstanceIsGone)
{
    struct Seen {
        std::mutex mutex;
        std::vector<std::thread::id> threads;
        std::vector<bool> instance_gone;
    };
    struct Case {
        char const* name;
        std::function<void(PlayerBench&)> end;
    };
    Case const cases[] = {
        { "a page command ends it", [](PlayerBench& bench) { end_playback(*bench.shared, Notify::Page); } },
        { "the film plays to its end",
            [](PlayerBench& bench) {
                bench.first_picture();
                bench.libmpv.push_end_file(1, MPV_END_FILE_REASON_EOF);
            } },
        { "its own Back button", [](PlayerBench& bench) { bench.libmpv.push_client_message(1, { "tideloom", "close" }); } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        PlayerBench bench;
        auto seen = std::make_shared<Seen>();
        bench.shared->after_instance_destroyed = [seen, &libmpv = bench.libmpv](bool) {
            std::lock_guard guard(seen->mutex);
            seen->threads.push_back(std::this_thread::get_id());
            seen->instance_gone.push_back(libmpv.destroyed(1));
        };
        auto count = [&] {
            std::lock_guard guard(seen->mutex);
            return seen->threads.size();
        };
        ASSERT_TRUE(bench.play(clip()));
        auto owner = owner_thread(bench);
        ASSERT_NE(owner, std::thread::id());
        // While it plays, nothing is given back: the owner has done all it was asked so far.
        EXPECT_EQ(count(), 0u);

        c.end(bench);
        ASSERT_TRUE(bench.wait([&] { return count() > 0; }, "memory given back"));
        std::lock_guard guard(seen->mutex);
        EXPECT_EQ(seen->threads, std::vector<std::thread::id> { owner });
        EXPECT_EQ(seen->instance_gone, std::vector<bool> { true });
    }
}

TEST(PlayerOwner, MemoryIsGivenBackOnlyWhenNoOtherPlayerStarts)
{
    PlayerBench bench;
    std::mutex mutex;
    std::vector<bool> ends; // another_plays, per destroyed instance in order
    bench.shared->after_instance_destroyed = [&](bool another_plays) {
        std::lock_guard guard(mutex);
        ends.push_back(another_plays);
    };
    auto seen = [&] {
        std::lock_guard guard(mutex);
        return ends;
    };
    ASSERT_TRUE(bench.play(clip()));
    // The page starts the next film while the first player is still ending: giving memory back then
    // would hold up the new one's start.
    bench.libmpv.block_command("stop", true);
    end_playback(*bench.shared, Notify::Page);
    ASSERT_TRUE(bench.play(clip()));
    ASSERT_EQ(bench.libmpv.instance_count(), 2);
    bench.libmpv.block_command("stop", false);
    ASSERT_TRUE(bench.wait([&] { return seen().size() == 1; }, "first instance ended"));
    EXPECT_EQ(seen(), std::vector<bool> { true });
    // Once nothing plays, the last end gives it back.
    end_playback(*bench.shared, Notify::Page);
    ASSERT_TRUE(bench.wait([&] { return seen().size() == 2; }, "second instance ended"));
    EXPECT_EQ(seen(), (std::vector<bool> { true, false }));
}

TEST(PlayerOwner, APausedPlayerSleepsUntilMpvOrThePageHasSomething)
{
    PlayerBench bench;
    ASSERT_TRUE(bench.play(clip()));
    // The owner waits without a time limit: nothing is asked of mpv again and again.
    auto journal = bench.libmpv.journal(1);
    EXPECT_EQ(count_prefixed(journal, "observe "), 4u);
    bench.libmpv.push_property(1, "pause", 1);
    bench.libmpv.push_client_message(1, { "tideloom", "wheel", "0" });
    bench.script();
    auto asked = count_prefixed(bench.libmpv.journal(1), "get ");
    bench.libmpv.push_client_message(1, { "tideloom", "wheel", "0" });
    bench.script(2);
    EXPECT_EQ(count_prefixed(bench.libmpv.journal(1), "get "), asked);
}

TEST(Playback, SubtitlesComeBackAfterARetryReloadsTheStream)
{
    PlayerBench bench;
    ASSERT_TRUE(bench.play(live_channel()));
    bench.first_picture();
    hand_subtitles_to_player(*bench.shared, { { { "https://player.tideloom.tv/en.vtt", "en", "English" },
        { "https://player.tideloom.tv/de.vtt", "de", "Deutsch" } }, true });
    ASSERT_TRUE(bench.settle());
    auto sub_adds = [&] {
        auto lines = bench.actions(1);
        std::erase_if(lines, [](std::string const& line) { return !line.starts_with("command sub-add|"); });
        return lines;
    };
    auto first = sub_adds();
    ASSERT_EQ(first.size(), 2u);

    bench.libmpv.push_end_file(1, MPV_END_FILE_REASON_EOF); // a live channel drops for a moment
    ASSERT_TRUE(bench.wait([&] { return bench.snapshot()->retries == 1; }, "failure counted"));
    bench.advance(1s);
    EXPECT_EQ(sub_adds(), first) << "added again before the reload shows a picture";
    bench.first_picture();
    ASSERT_TRUE(bench.settle());
    auto after = sub_adds();
    ASSERT_EQ(after.size(), 4u);
    EXPECT_EQ(std::vector(after.begin() + 2, after.end()), first) << "the same tracks, the same selection";
    // A seek shows a picture too, and adds nothing.
    bench.libmpv.push_event(1, MPV_EVENT_PLAYBACK_RESTART);
    bench.libmpv.push_client_message(1, { "tideloom", "wheel", "0" });
    bench.script();
    EXPECT_EQ(sub_adds().size(), 4u);
}

TEST(Playback, AWindowThatCannotBeShownEndsThePlayerAndThePageHearsIt)
{
    struct Case {
        char const* name;
        std::function<Status(PlayerBench&)> show;
    };
    Case const cases[] = {
        { "expand", [](PlayerBench& bench) { return bench.on_worker([&] { return expand(bench.shared); }); } },
        { "a full-size play reusing the small player", [](PlayerBench& bench) { return bench.play(live_channel()); } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        PlayerBench bench;
        ASSERT_TRUE(bench.play(live_channel(true, true)));
        {
            auto lock = bench.shell.lock();
            bench.shell.fail_video_surface = "surface lost";
        }
        auto outcome = c.show(bench);
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.error(), "surface lost");
        EXPECT_FALSE(bench.player());
        EXPECT_NE(bench.script().find(R"("error":"playback")"), std::string::npos);
        ASSERT_TRUE(bench.wait([&] { return bench.libmpv.destroyed(1); }, "instance destroyed"));
    }
}

// The command surface with the fake libmpv: the page's calls as the page sends them.
struct LaneBench : test::CommandBench {
    LaneBench()
        : test::CommandBench(test::player_page, std::nullopt, [] { return load_libmpv(test::fake_libmpv_search()); })
    {
    }
    ~LaneBench()
    {
        end_playback(*state.player, Notify::No);
        for (int instance = 1; instance <= libmpv.instance_count(); ++instance) {
            auto give_up = std::chrono::steady_clock::now() + 5s;
            while (!libmpv.destroyed(instance) && std::chrono::steady_clock::now() < give_up)
                shell.run_ui();
        }
    }

    // Sends every call at once, as the page would in one go, and waits for all answers in arrival order.
    std::vector<Status> burst(std::vector<std::pair<std::string, nlohmann::json>> calls)
    {
        std::mutex mutex;
        std::vector<std::optional<Status>> answers(calls.size());
        for (std::size_t i = 0; i < calls.size(); ++i) {
            send(calls[i].first, calls[i].second, [&, i](Status outcome) {
                std::lock_guard guard(mutex);
                answers[i] = outcome;
            });
        }
        auto give_up = std::chrono::steady_clock::now() + 10s;
        for (;;) {
            shell.run_ui();
            std::lock_guard guard(mutex);
            if (std::all_of(answers.begin(), answers.end(), [](auto const& a) { return a.has_value(); })
                || std::chrono::steady_clock::now() > give_up)
                break;
        }
        std::vector<Status> outcomes;
        for (auto const& answer : answers)
            outcomes.push_back(answer.value_or(fail("no answer")));
        return outcomes;
    }

    std::vector<std::string> scripts()
    {
        auto lock = shell.lock();
        return shell.window("main")->scripts;
    }

    // A copy of the current session's state, taken on its thread after the work queued before; none
    // when nothing plays or the session ends first.
    std::optional<SessionState> session_state()
    {
        auto current = state.player->sessions.current();
        if (!current)
            return std::nullopt;
        auto copy = std::make_shared<std::promise<SessionState>>();
        auto answer = copy->get_future();
        current->session->inspect([copy](SessionState const& seen) { copy->set_value(seen); });
        auto give_up = std::chrono::steady_clock::now() + 5s;
        while (answer.wait_for(1ms) != std::future_status::ready && std::chrono::steady_clock::now() < give_up)
            shell.run_ui();
        shell.run_ui();
        try {
            return answer.wait_for(0ms) == std::future_status::ready ? std::optional(answer.get()) : std::nullopt;
        } catch (std::future_error const&) {
            return std::nullopt;
        }
    }

    test::FakeLibmpv libmpv;
};

nlohmann::json numbered_clip(int number)
{
    auto request = clip("clip-" + std::to_string(number));
    request["url"] = "https://media.example/clip-" + std::to_string(number) + ".mp4";
    return request;
}

TEST(PlayerLane, OfABurstOfPlaysTheLastOnePlays)
{
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        LaneBench bench;
        std::vector<std::pair<std::string, nlohmann::json>> plays;
        for (int i = 1; i <= 5; ++i)
            plays.push_back({ "native_play", { { "request", numbered_clip(i) } } });
        for (auto const& answer : bench.burst(plays))
            EXPECT_TRUE(answer) << answer.error();
        EXPECT_EQ(bench.libmpv.instance_count(), 1);
        ASSERT_TRUE(bench.libmpv.wait_for(1, "command loadfile|https://media.example/clip-5.mp4"));
        auto journal = bench.libmpv.journal(1);
        std::erase_if(journal, [](auto const& line) { return !line.starts_with("command loadfile|"); });
        EXPECT_EQ(journal.back(), "command loadfile|https://media.example/clip-5.mp4|replace");
    }
}

TEST(PlayerLane, WhatThePageSendsRightAfterAPlayIsAboutThatPlaysPlayer)
{
    struct Case {
        char const* name;
        std::string follow_up;
        bool plays_after; // the player is still there afterwards
        char const* page_hears; // a script the page gets, or nullptr
    };
    Case const cases[] = {
        { "expand fills the window", "native_mini_expand", true, "tideloom-native-opened" },
        { "page_ready ends the small picture", "page_ready", false, nullptr },
        { "stop ends the small picture", "native_mini_stop", false, nullptr },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        LaneBench bench;
        auto answers = bench.burst({ { "native_play", { { "request", live_channel(true, true) } } },
            { c.follow_up, nlohmann::json::object() } });
        ASSERT_TRUE(answers[0]) << answers[0].error();
        ASSERT_TRUE(answers[1]) << answers[1].error();
        // Once the session has done what the calls asked of it.
        auto state = bench.session_state();
        auto player = bench.state.player->sessions.current();
        EXPECT_EQ(static_cast<bool>(player), c.plays_after);
        if (c.plays_after) {
            ASSERT_TRUE(state);
            EXPECT_FALSE(state->small);
            auto lock = bench.shell.lock();
            EXPECT_TRUE(bench.shell.window("main")->video_surface->visible);
        }
        bool heard = false;
        for (auto const& script : bench.scripts())
            heard = heard || (c.page_hears && script.find(c.page_hears) != std::string::npos);
        EXPECT_EQ(heard, c.page_hears != nullptr);
    }
}

}
}
