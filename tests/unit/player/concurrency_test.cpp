// Native playback driven from several threads at once: page commands on worker threads, the instance's
// owner thread, the watchdog and retry waits, and the UI thread (the test).
// Every case repeats its interleaving many times; the ThreadSanitizer build runs these too.

#include "../support/player_bench.h"
#include "../support/start_line.h"

#include "player/native_key.h"
#include "player/end_playback.h"
#include "player/small_mode.h"
#include "player/native_subtitles.h"
#include "player/subtitles.h"

#include <atomic>
#include <functional>
#include <set>

namespace tideloom {
namespace {

using namespace std::chrono_literals;
using test::FakeLibmpv;
using test::PlayerBench;

using Lines = std::vector<std::string>;

nlohmann::json clip_at(int number)
{
    auto request = test::clip("clip-" + std::to_string(number));
    request["url"] = "https://media.example/clip-" + std::to_string(number) + ".mp4";
    return request;
}

std::string loadfile_of(nlohmann::json const& request) { return "command loadfile|" + request["url"].get<std::string>() + "|replace"; }

std::string last_loadfile(Lines const& journal)
{
    for (auto line = journal.rbegin(); line != journal.rend(); ++line) {
        if (line->starts_with("command loadfile|"))
            return *line;
    }
    return {};
}

std::size_t closed_events(PlayerBench& bench)
{
    auto scripts = bench.scripts();
    return static_cast<std::size_t>(std::count_if(scripts.begin(), scripts.end(),
        [](std::string const& script) { return script.find("'tideloom-native-closed'") != std::string::npos; }));
}

Status play_on_this_thread(PlayerBench& bench, nlohmann::json const& request)
{
    auto document = parse_json_strict(request.dump());
    return native_play(bench.shared, document->root());
}

// Starts every job on its own thread, lets them go at the same moment, and serves the UI thread until
// all are done. Returns each job's answer and the thread it ran on.
template<typename Answer>
struct Ran {
    std::vector<Answer> answers;
    std::vector<std::thread::id> threads;
};

template<typename Answer>
Ran<Answer> run_together(PlayerBench& bench, std::vector<std::function<Answer()>> jobs)
{
    test::StartLine start(static_cast<std::ptrdiff_t>(jobs.size()));
    std::vector<std::future<std::pair<Answer, std::thread::id>>> running;
    for (auto& job : jobs) {
        running.push_back(std::async(std::launch::async, [&start, job = std::move(job)] {
            start.arrive_and_wait();
            return std::pair { job(), std::this_thread::get_id() };
        }));
    }
    Ran<Answer> ran;
    for (auto& one : running) {
        while (one.wait_for(1ms) != std::future_status::ready)
            bench.shell.run_ui();
        auto [answer, thread] = one.get();
        ran.answers.push_back(std::move(answer));
        ran.threads.push_back(thread);
    }
    bench.shell.run_ui();
    return ran;
}

// Checks that the instance went exactly once and was never called afterwards.
void expect_destroyed_once(PlayerBench& bench, int instance)
{
    ASSERT_TRUE(bench.wait([&] { return bench.libmpv.destroyed(instance); }, "instance destroyed"));
    EXPECT_EQ(FakeLibmpv::count_prefixed(bench.libmpv.journal(instance), "destroy"), 1u);
    EXPECT_EQ(bench.libmpv.calls_after_destroy(instance), 0);
}

// The owner thread ends the player (the stream's end, mpv's own Back button or its shutdown) while a
// page command ends it too. One of them does the work; the other finds nothing left.
TEST(Concurrency, FinishFromTheEventThreadAndFromACommandEndThePlayerOnce)
{
    struct Case {
        char const* name;
        nlohmann::json request;
        bool pictures;
        std::function<void(FakeLibmpv&)> event_side;
        std::function<void(PlayerShared&)> command_side;
        bool page_always_told; // false: the command's finish does not tell the page, so it may hear nothing
    };
    Case const cases[] = {
        { "end of a clip / finish", test::clip(), true,
            [](FakeLibmpv& mpv) { mpv.push_end_file(1, MPV_END_FILE_REASON_EOF); },
            [](PlayerShared& shared) { end_playback(shared, Notify::Page); }, true },
        { "back / finish", test::clip(), true,
            [](FakeLibmpv& mpv) { mpv.push_client_message(1, { "tideloom", "close" }); },
            [](PlayerShared& shared) { end_playback(shared, Notify::Page); }, true },
        { "back / silent finish", test::clip(), false,
            [](FakeLibmpv& mpv) { mpv.push_client_message(1, { "tideloom", "close" }); },
            [](PlayerShared& shared) { end_playback(shared, Notify::No); }, false },
        { "shutdown / stop_small", test::live_channel(true, true), true,
            [](FakeLibmpv& mpv) { mpv.push_event(1, MPV_EVENT_SHUTDOWN); },
            [](PlayerShared& shared) { stop_small(shared); }, false },
    };
    constexpr int rounds = 15;
    for (auto const& c : cases) {
        for (int round = 0; round < rounds; ++round) {
            SCOPED_TRACE(std::string(c.name) + ", round " + std::to_string(round));
            PlayerBench bench;
            ASSERT_TRUE(bench.play(c.request));
            ASSERT_TRUE(bench.libmpv.wait_for(1, "command loadfile"));
            if (c.pictures)
                bench.first_picture();
            auto scripts_before = closed_events(bench);

            test::StartLine start(2);
            auto command = std::async(std::launch::async, [&] {
                start.arrive_and_wait();
                c.command_side(*bench.shared);
            });
            start.arrive_and_wait();
            c.event_side(bench.libmpv);
            bench.wait([&] { return command.wait_for(0ms) == std::future_status::ready; }, "command done");
            command.get();

            expect_destroyed_once(bench, 1);
            EXPECT_FALSE(bench.player());
            auto journal = bench.actions(1);
            EXPECT_EQ(FakeLibmpv::count_prefixed(journal, "command stop"), 1u);
            auto told = closed_events(bench) - scripts_before;
            if (c.page_always_told) {
                EXPECT_EQ(told, 1u);
            } else {
                EXPECT_LE(told, 1u);
            }
            EXPECT_EQ(bench.libmpv.instance_count(), 1);
        }
    }
}

// A stream ends while the page starts the next one, which so gets a new instance: the window work of
// the end must not land after the new instance's show and hide its picture.
TEST(Concurrency, AStreamEndingWhileTheNextStartsLeavesTheNextOneShown)
{
    constexpr int rounds = 100;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        PlayerBench bench;
        ASSERT_TRUE(bench.play(clip_at(1)));
        auto ran = run_together<Status>(bench, {
            [&] { end_playback(*bench.shared, Notify::No); return Status(); },
            [&] {
                auto give_up = std::chrono::steady_clock::now() + 5s;
                while (bench.player() && std::chrono::steady_clock::now() < give_up)
                    std::this_thread::yield();
                return play_on_this_thread(bench, clip_at(2));
            },
        });
        ASSERT_TRUE(ran.answers[1]) << ran.answers[1].error();
        {
            auto player = bench.snapshot();
            ASSERT_TRUE(player);
            EXPECT_EQ(player->instance_id, 2u);
            EXPECT_EQ(player->request.key, "clip-2");
        }
        EXPECT_TRUE(bench.surface()->visible);
        expect_destroyed_once(bench, 1);
        end_playback(*bench.shared, Notify::No);
    }
}

// The first-picture watchdog or a pending retry fires on the timer thread while the page asks for
// another stream: the new stream wins, and nothing of the old load is loaded after it.
TEST(Concurrency, ARetryOrTheWatchdogFiringDuringANewPlayLeavesTheNewPlay)
{
    struct Case {
        char const* name;
        bool failed_first; // a failure already counted: its retry is due after 1 s
    };
    Case const cases[] = { { "retry", true }, { "watchdog", false } };
    constexpr int rounds = 15;
    auto const first = clip_at(1);
    auto const second = clip_at(2);
    for (auto const& c : cases) {
        for (int round = 0; round < rounds; ++round) {
            SCOPED_TRACE(std::string(c.name) + ", round " + std::to_string(round));
            PlayerBench bench;
            ASSERT_TRUE(bench.play(first));
            ASSERT_TRUE(bench.libmpv.wait_for(1, "command loadfile"));
            if (c.failed_first) {
                bench.libmpv.push_end_file(1, MPV_END_FILE_REASON_ERROR, MPV_ERROR_LOADING_FAILED);
                ASSERT_TRUE(bench.wait([&] { return bench.snapshot()->retries == 1; }, "failure counted"));
            }

            auto ran = run_together<Status>(bench, {
                [&] { bench.timers.advance(first_picture_limit); return Status(); },
                [&] { return play_on_this_thread(bench, second); },
            });
            ASSERT_TRUE(ran.answers[1]) << ran.answers[1].error();
            bench.first_picture();
            bench.advance(60s); // every wait left over fires and finds itself stale

            auto player = bench.snapshot();
            ASSERT_TRUE(player);
            EXPECT_EQ(player->request.key, "clip-2");
            EXPECT_EQ(player->instance_id, 1u);
            // The new play's own watchdog may fall due in the same span and count once, never more.
            EXPECT_LE(player->retries, 1u);
            EXPECT_EQ(last_loadfile(bench.actions(1)), loadfile_of(second));
            EXPECT_EQ(closed_events(bench), 0u);
            EXPECT_EQ(bench.libmpv.instance_count(), 1);
            player.reset();
            end_playback(*bench.shared, Notify::No);
        }
    }
}

// The stream ends (at its end, or failing beyond its retry budget) just as the page plays the next one.
// Either the end comes first and the next stream gets a new instance, or the next stream came first and
// the old end is nobody's: the next stream is never ended, failed or reported by it.
TEST(Concurrency, AStreamEndingAsTheNextIsPlayedNeverEndsTheNext)
{
    struct Case {
        char const* name;
        bool pictures;
        int reason;
        int error;
    };
    Case const cases[] = {
        { "played to its end", true, MPV_END_FILE_REASON_EOF, 0 },
        { "failed beyond its budget", false, MPV_END_FILE_REASON_ERROR, MPV_ERROR_LOADING_FAILED },
    };
    constexpr int rounds = 20;
    for (auto const& c : cases) {
        for (int round = 0; round < rounds; ++round) {
            SCOPED_TRACE(std::string(c.name) + ", round " + std::to_string(round));
            PlayerBench bench;
            ASSERT_TRUE(bench.play(clip_at(1)));
            ASSERT_TRUE(bench.libmpv.wait_for(1, "command loadfile"));
            testing::internal::CaptureStderr();
            if (c.pictures) {
                bench.first_picture();
            } else {
                // The one retry before any picture is spent: the next failure gives the stream back.
                bench.libmpv.push_end_file(1, c.reason, c.error);
                ASSERT_TRUE(bench.wait([&] { return bench.snapshot()->retries == 1; }, "failure counted"));
                bench.advance(1s);
            }

            auto old_entry = bench.libmpv.playlist_entry(1);
            auto ran = run_together<Status>(bench, {
                [&] { bench.libmpv.push_end_file_of(1, old_entry, c.reason, c.error); return Status(); },
                [&] { return play_on_this_thread(bench, clip_at(2)); },
            });
            ASSERT_TRUE(ran.answers[1]) << ran.answers[1].error();
            // Until the first instance has ended or has handled everything queued before this wheel.
            bench.libmpv.push_client_message(1, { "tideloom", "wheel", "0" });
            bench.wait([&] {
                auto scripts = bench.scripts();
                return bench.libmpv.destroyed(1) || std::any_of(scripts.begin(), scripts.end(),
                    [](auto const& s) { return s.find("'tideloom-native-wheel'") != std::string::npos; });
            }, "the end handled");
            (void)testing::internal::GetCapturedStderr();

            auto player = bench.snapshot();
            ASSERT_TRUE(player) << "the next stream was ended";
            EXPECT_EQ(player->request.key, "clip-2");
            EXPECT_EQ(player->retries, 0u);
            for (auto const& script : bench.scripts())
                EXPECT_EQ(script.find("clip-2"), std::string::npos) << "the page heard of the next stream's end";
            if (player->instance_id == 1) {
                EXPECT_EQ(closed_events(bench), 0u);
                bench.advance(10s);
                EXPECT_EQ(last_loadfile(bench.actions(1)), loadfile_of(clip_at(2)));
            } else {
                EXPECT_EQ(closed_events(bench), 1u);
            }
            player.reset();
            end_playback(*bench.shared, Notify::No);
        }
    }
}

// While a small live channel plays, the page presses keys, hands over subtitles and leaves the page
// (which stops the small picture), and the owner thread reports pictures and the player's buttons.
TEST(Concurrency, KeysSubtitlesAndStoppingTheSmallPictureFromSeveralThreads)
{
    constexpr int rounds = 10;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        PlayerBench bench;
        ASSERT_TRUE(bench.play(test::live_channel(true, true)));
        ASSERT_TRUE(bench.libmpv.wait_for(1, "command loadfile"));
        SubtitleRequest subtitles { { { "https://player.tideloom.tv/subs/en.vtt", "en", "English" } }, true };

        std::atomic<bool> stopped { false };
        std::atomic<int> key_failures { 0 };
        auto ran = run_together<int>(bench, {
            [&] {
                int sent = 0;
                for (char const* key : { "UP", "a", "SPACE", "ESC", "7", "DOWN", "BS", "MUTE" }) {
                    for (int i = 0; i < 5; ++i, ++sent) {
                        if (!native_key(*bench.shared, key))
                            ++key_failures;
                    }
                }
                return sent;
            },
            [&] {
                for (int i = 0; i < 20; ++i)
                    hand_subtitles_to_player(*bench.shared, subtitles);
                return 0;
            },
            [&] {
                for (int i = 0; i < 20; ++i) {
                    bench.libmpv.push_event(1, MPV_EVENT_PLAYBACK_RESTART);
                    bench.libmpv.push_client_message(1, { "tideloom", i % 2 ? "zap" : "wheel", "1" });
                }
                return 0;
            },
            [&] {
                for (int i = 0; i < 10; ++i)
                    (void)native_key(*bench.shared, "LEFT");
                stop_small(*bench.shared); // the page navigated away
                stopped = true;
                return 0;
            },
        });
        EXPECT_TRUE(stopped);
        EXPECT_EQ(key_failures, 0);
        EXPECT_TRUE(bench.wait([&] { return !bench.player(); }, "small picture stopped"));
        expect_destroyed_once(bench, 1);
        EXPECT_EQ(closed_events(bench), 0u); // a stopped small picture is not reported to the page
        auto journal = bench.actions(1);
        EXPECT_EQ(FakeLibmpv::count_prefixed(journal, "command stop"), 1u);
        // Subtitles went to mpv at most once per hand-over, never after the end.
        auto stop = std::find(journal.begin(), journal.end(), "command stop");
        EXPECT_LE(FakeLibmpv::count_prefixed(journal, "command sub-add"), 20u);
        if (stop != journal.end()) {
            EXPECT_EQ(FakeLibmpv::count_prefixed(Lines(stop, journal.end()), "command sub-add"), 0u);
        }
    }
}

}
}
