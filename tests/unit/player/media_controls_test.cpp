// The desktop's media controls while native playback is open: its requests reach mpv in the order they
// came as the state or the move they ask for (never as key presses mpv may run late or drop), a film
// is never ended by Next, and what the desktop shows (title, pause state, position, length, volume,
// seeks) follows the player until it ends.

#include "../support/player_bench.h"

#include "player/media_controls.h"
#include "player/page_events.h"
#include "player/small_mode.h"

#include <cmath>

namespace tideloom {
namespace {

using namespace std::chrono_literals;
using test::clip;
using test::live_channel;
using test::PlayerBench;

struct MediaBench : PlayerBench {
    MediaBench() { connect_media_controls(shared); }

    // The desktop sends a request: the shell hands it over on the UI thread.
    void desktop(MediaRequest const& request)
    {
        MediaCommandHandler handler;
        {
            auto lock = shell.lock();
            handler = shell.media_command_handler;
        }
        ASSERT_TRUE(handler);
        handler(request);
    }

    // The requests sent so far reach the player: the timer thread's turn (on a thread of its own, as
    // the real one, so that what it hands the UI thread waits its turn there), then the owner's.
    void apply()
    {
        on_worker([&] { timers.advance(0ms); });
        settle();
    }

    // What the media controls told mpv: pause states, flips, seeks, volumes and any key press.
    std::vector<std::string> controls(int instance = 1)
    {
        auto lines = actions(instance);
        std::erase_if(lines, [](std::string const& line) {
            return !line.starts_with("command keypress|") && !line.starts_with("set pause=") && !line.starts_with("command cycle|")
                && !line.starts_with("command seek|") && !line.starts_with("set volume=");
        });
        return lines;
    }

    std::vector<std::string> key_presses(int instance = 1)
    {
        auto lines = actions(instance);
        std::erase_if(lines, [](std::string const& line) { return !line.starts_with("command keypress|"); });
        return lines;
    }

    std::vector<std::optional<MediaSession>> sessions()
    {
        auto lock = shell.lock();
        return shell.media_sessions;
    }

    // Waits until the last published state satisfies `check`, and returns it.
    template<typename Check>
    std::optional<MediaSession> wait_session(Check check, char const* what)
    {
        wait([&] { auto all = sessions(); return !all.empty() && check(all.back()); }, what);
        auto all = sessions();
        return all.empty() ? std::nullopt : all.back();
    }
};

constexpr int64_t sec = 1'000'000; // in microseconds

TEST(MediaControls, RequestsReachTheFilmInTheOrderTheyCameAsTheStateOrMoveTheyAskFor)
{
    struct Case {
        char const* name;
        MediaRequest request;
        char const* done; // what mpv is told; nothing for a request a film ignores
    };
    Case const cases[] = {
        // mpv flips the state it has, after what came before; no key press that its input queue may run late.
        { "PlayPause", { MediaCommand::PlayPause }, "command cycle|pause" },
        // mpv's PLAY and PAUSE keys toggle; the state itself is set, whatever mpv reported last.
        { "Pause", { MediaCommand::Pause }, "set pause=yes" },
        { "Pause again", { MediaCommand::Pause }, "set pause=yes" },
        { "Play", { MediaCommand::Play }, "set pause=no" },
        { "Play again", { MediaCommand::Play }, "set pause=no" },
        // A film has no next or previous item here: mpv's NEXT key would seek 30 s, to its end.
        { "Next", { MediaCommand::Next }, nullptr },
        { "Previous", { MediaCommand::Previous }, nullptr },
        // From where mpv says the film is (10 s of 60 s).
        { "Seek 5 s on", { MediaCommand::Seek, 5 * sec }, "command seek|15.000|absolute" },
        { "Seek 2.5 s back", { MediaCommand::Seek, -2'500'000 }, "command seek|7.500|absolute" },
        { "Seek past the end", { MediaCommand::Seek, 50 * sec }, nullptr },
        { "Volume 0.5", { MediaCommand::SetVolume, 0, 0, 0.5 }, "set volume=50.000" },
    };
    MediaBench bench;
    // Nothing plays: nothing to do, and nothing breaks.
    bench.desktop({ MediaCommand::PlayPause });
    bench.timers.advance(0ms);
    EXPECT_EQ(bench.libmpv.instance_count(), 0);

    ASSERT_TRUE(bench.play(clip()));
    bench.libmpv.set_property_double("time-pos", 10);
    bench.libmpv.set_property_double("duration", 60);
    std::vector<std::string> expected;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        bench.desktop(c.request);
        // Not on the UI thread, which never waits for mpv.
        EXPECT_EQ(bench.controls(), expected);
        bench.apply();
        if (c.done)
            expected.push_back(c.done);
        EXPECT_EQ(bench.controls(), expected);
    }
    // Next and Previous left the film playing, unended: the page heard nothing.
    EXPECT_TRUE(bench.player());
    EXPECT_TRUE(bench.scripts().empty());

    // A burst of Play after a Pause leaves the film playing.
    bench.desktop({ MediaCommand::Pause });
    for (int i = 0; i < 5; ++i)
        bench.desktop({ MediaCommand::Play });
    bench.apply();
    EXPECT_EQ(bench.controls().back(), "set pause=no");
}

TEST(MediaControls, ALongRunOfPlayPauseLosesNoneAndAPauseRightAfterItHasTheLastWord)
{
    MediaBench bench;
    ASSERT_TRUE(bench.play(clip()));
    // More than mpv's input queue holds (it drops key presses past a few dozen).
    constexpr int flips = 301;
    std::vector<std::string> expected;
    for (int round = 0; round < 10; ++round) {
        bench.desktop({ MediaCommand::PlayPause });
        bench.desktop({ MediaCommand::Pause });
        expected.insert(expected.end(), { "command cycle|pause", "set pause=yes" });
    }
    for (int i = 0; i < flips; ++i)
        bench.desktop({ MediaCommand::PlayPause });
    expected.insert(expected.end(), flips, "command cycle|pause");
    bench.desktop({ MediaCommand::Pause });
    expected.push_back("set pause=yes");
    bench.apply();
    EXPECT_EQ(bench.controls(), expected);
}

TEST(MediaControls, ALiveChannelStepsChannelsAndNeverSeeks)
{
    MediaBench bench;
    ASSERT_TRUE(bench.play(live_channel()));
    bench.libmpv.set_property_double("time-pos", 10);
    bench.libmpv.set_property_double("duration", 60);
    for (auto command : { MediaCommand::Next, MediaCommand::Previous, MediaCommand::Seek, MediaCommand::SetPosition })
        bench.desktop({ command, 5 * sec, 1 });
    bench.desktop({ MediaCommand::Pause }); // the sentinel: once it reached mpv, the ones before it had their turn
    bench.apply();
    EXPECT_EQ(bench.controls(), std::vector<std::string> { "set pause=yes" });
    EXPECT_EQ(bench.scripts(), (std::vector<std::string> { zap_event_script(1), zap_event_script(-1) }));
}

TEST(MediaControls, StopEndsThePlayerAfterWhatCameBeforeAndThePageHearsItWasNotWatched)
{
    for (auto request : { clip(), live_channel(true) }) {
        SCOPED_TRACE(request.dump());
        MediaBench bench;
        ASSERT_TRUE(bench.play(request));
        bench.desktop({ MediaCommand::Pause });
        bench.desktop({ MediaCommand::Stop });
        bench.desktop({ MediaCommand::Play }); // nothing left to play
        bench.apply();
        ASSERT_TRUE(bench.wait([&] { return bench.libmpv.destroyed(1); }, "instance destroyed"));
        auto lines = bench.actions(1);
        auto paused = std::find(lines.begin(), lines.end(), "set pause=yes");
        auto stopped = std::find(lines.begin(), lines.end(), "command stop");
        EXPECT_LT(paused, stopped);
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "set pause=no"), 0);
        auto closed = bench.script();
        EXPECT_NE(closed.find("tideloom-native-closed"), std::string::npos);
        EXPECT_NE(closed.find("\"ended\":false"), std::string::npos) << closed;
        EXPECT_NE(closed.find("\"mini\":false"), std::string::npos) << closed;
        EXPECT_FALSE(bench.sessions().back());
    }
}

TEST(MediaControls, WhereASeekTakesAFilm)
{
    struct Case {
        char const* name;
        MediaRequest request;
        std::optional<double> position;
        std::optional<double> duration;
        std::optional<double> target;
    };
    Case const cases[] = {
        { "on", { MediaCommand::Seek, 5 * sec }, 10, 60, 15 },
        { "back", { MediaCommand::Seek, -4 * sec }, 10, 60, 6 },
        { "back before the start: the start", { MediaCommand::Seek, -30 * sec }, 10, 60, 0 },
        { "to just before the end", { MediaCommand::Seek, 49'900'000 }, 10, 60, 59.9 },
        { "to the end: as Next, nothing", { MediaCommand::Seek, 50 * sec }, 10, 60, std::nullopt },
        { "past the end", { MediaCommand::Seek, 3600 * sec }, 10, 60, std::nullopt },
        { "no length known", { MediaCommand::Seek, 5 * sec }, 10, std::nullopt, std::nullopt },
        { "no position known", { MediaCommand::Seek, 5 * sec }, std::nullopt, 60, std::nullopt },
        { "set", { MediaCommand::SetPosition, 42 * sec }, 10, 60, 42 },
        { "set to the start", { MediaCommand::SetPosition, 0 }, 10, 60, 0 },
        { "set to the end", { MediaCommand::SetPosition, 60 * sec }, 10, 60, 60 },
        { "set past the end", { MediaCommand::SetPosition, 60 * sec + 1 }, 10, 60, std::nullopt },
        { "set before the start", { MediaCommand::SetPosition, -1 }, 10, 60, std::nullopt },
        { "set, no position needed", { MediaCommand::SetPosition, 3 * sec }, std::nullopt, 60, 3 },
        { "set, no length known", { MediaCommand::SetPosition, 3 * sec }, 10, std::nullopt, std::nullopt },
        { "no seek at all", { MediaCommand::Play }, 10, 60, std::nullopt },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto goes_to = seek_target(c.request, c.position, c.duration);
        ASSERT_EQ(goes_to.has_value(), c.target.has_value());
        if (goes_to) {
            EXPECT_NEAR(*goes_to, *c.target, 1e-9);
        }
    }
}

TEST(MediaControls, TheDesktopsVolumeIsMpvsHundredth)
{
    struct Case {
        double desktop;
        std::optional<double> mpv;
    };
    Case const cases[] = {
        { 0.0, 0.0 }, { 0.25, 25.0 }, { 1.0, 100.0 }, { 1.2, 120.0 }, // mpv itself keeps to its maximum
        { -0.5, 0.0 }, { std::nan(""), std::nullopt }, { HUGE_VAL, std::nullopt },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.desktop);
        EXPECT_EQ(mpv_volume(c.desktop), c.mpv);
    }
}

TEST(MediaControls, SetPositionMovesOnlyTheTrackItNames)
{
    MediaBench bench;
    ASSERT_TRUE(bench.play(clip()));
    bench.libmpv.set_property_double("duration", 60);
    auto first = bench.wait_session([](auto const& s) { return s.has_value(); }, "session published")->track;
    bench.desktop({ MediaCommand::SetPosition, 20 * sec, first + 1 });
    bench.desktop({ MediaCommand::SetPosition, 30 * sec, first });
    bench.apply();
    EXPECT_EQ(bench.controls(), std::vector<std::string> { "command seek|30.000|absolute" });
    // The page hands over the next film: a position the desktop meant for the first one is stale.
    ASSERT_TRUE(bench.play(clip("clip-2")));
    bench.desktop({ MediaCommand::SetPosition, 40 * sec, first });
    bench.desktop({ MediaCommand::Pause });
    bench.apply();
    EXPECT_EQ(bench.controls(), (std::vector<std::string> { "command seek|30.000|absolute", "set pause=yes" }));
}

TEST(MediaControls, TheDesktopSeesWhereTheFilmIsHowLongItIsItsVolumeAndEveryJump)
{
    MediaBench bench;
    ASSERT_TRUE(bench.play(clip()));
    auto last = [&] { return bench.sessions().back(); };
    // Before the first picture the position mpv reports may still be a replaced stream's.
    bench.libmpv.push_property(1, "time-pos", 7);
    bench.libmpv.push_property(1, "duration", 90);
    bench.libmpv.set_property_double("time-pos", 3.25);
    bench.first_picture();
    auto shown = bench.wait_session([](auto const& s) { return s && s->length_us; }, "length shown");
    EXPECT_EQ(shown->position_us, 3'250'000);
    EXPECT_EQ(shown->length_us, 90 * sec);
    EXPECT_TRUE(shown->can_seek);
    EXPECT_FALSE(shown->can_step);
    EXPECT_EQ(shown->seeks, 0u) << "the first picture is no jump";

    // mpv says a whole second passed; the desktop gets the exact position, asked when it did.
    bench.libmpv.hold_events(1, true);
    bench.libmpv.push_property(1, "time-pos", 4);
    bench.libmpv.set_property_double("time-pos", 4.125);
    auto before = std::chrono::steady_clock::now();
    bench.libmpv.hold_events(1, false);
    auto moved = bench.wait_session([](auto const& s) { return s && s->position_us == 4'125'000; }, "position moved");
    EXPECT_GE(moved->reported_at, before);
    EXPECT_EQ(moved->seeks, 0u);

    // The page's keys seek: mpv restarts playback there, and the desktop hears of the jump.
    bench.libmpv.set_property_double("time-pos", 34.5);
    bench.libmpv.push_event(1, MPV_EVENT_PLAYBACK_RESTART);
    auto jumped = bench.wait_session([](auto const& s) { return s && s->seeks == 1; }, "seek seen");
    EXPECT_EQ(jumped->position_us, 34'500'000);

    bench.libmpv.set_property_double("time-pos", 35.75);
    bench.libmpv.push_property(1, "pause", 1);
    auto paused = bench.wait_session([](auto const& s) { return s && s->paused; }, "pause seen");
    EXPECT_EQ(paused->position_us, 35'750'000);

    bench.libmpv.push_property(1, "volume", 40);
    EXPECT_EQ(bench.wait_session([](auto const& s) { return s && s->volume != 1.0; }, "volume seen")->volume, 0.4);
    bench.libmpv.push_property(1, "duration", 95.5);
    EXPECT_EQ(bench.wait_session([](auto const& s) { return s && s->length_us != 90 * sec; }, "new length")->length_us,
        95'500'000);
    EXPECT_EQ(last()->track, shown->track);

    // The next stream starts again at its beginning, with no length until it has a picture.
    ASSERT_TRUE(bench.play(clip("clip-2")));
    auto next = bench.wait_session([&](auto const& s) { return s && s->track != shown->track; }, "next track");
    EXPECT_EQ(next->position_at(MediaSession::Clock::now() + 1h), 0) << "not counted on before its first picture";
    EXPECT_FALSE(next->length_us);
    EXPECT_FALSE(next->can_seek);
    EXPECT_EQ(next->volume, 0.4) << "mpv keeps its volume from one stream to the next";
}

TEST(MediaControls, ALiveChannelShowsNoLengthAndSteps)
{
    MediaBench bench;
    ASSERT_TRUE(bench.play(live_channel()));
    bench.libmpv.push_property(1, "duration", 30);
    bench.first_picture();
    bench.libmpv.push_property(1, "time-pos", 12);
    auto shown = bench.wait_session([](auto const& s) { return s && s->position_us == 12 * sec; }, "position shown");
    EXPECT_FALSE(shown->length_us);
    EXPECT_FALSE(shown->can_seek);
    EXPECT_TRUE(shown->can_step);
}

TEST(MediaControls, ThePositionCountsOnWhilePlayingUpToTheNextReport)
{
    using Clock = MediaSession::Clock;
    Clock::time_point at { std::chrono::seconds(1000) };
    MediaSession session;
    session.position_us = 4'250'000;
    session.reported_at = at;
    EXPECT_EQ(session.position_at(at), 4'250'000);
    EXPECT_EQ(session.position_at(at - 1s), 4'250'000) << "a report from a moment later than asked";
    EXPECT_EQ(session.position_at(at + 500ms), 4'750'000);
    // The player reports again as the film passes 5 s: until then it may have stalled, and the count waits.
    EXPECT_EQ(session.position_at(at + 750ms), 5'000'000);
    EXPECT_EQ(session.position_at(at + 10s), 5'000'000);
    session.paused = true;
    EXPECT_EQ(session.position_at(at + 500ms), 4'250'000);
    // A stream that has not started yet stays at its start.
    MediaSession waiting;
    EXPECT_EQ(waiting.position_at(at), 0);
}

TEST(MediaControls, TheDesktopSeesTheTitleAndPauseStateUntilThePlayerEnds)
{
    MediaBench bench;
    auto film = clip();
    film["subtitle"] = "Part 2";
    ASSERT_TRUE(bench.play(film));
    auto first = bench.wait_session([](auto const& s) { return s.has_value(); }, "session published");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->title, "Clip \u00B7 Part 2");
    EXPECT_FALSE(first->paused);

    // Paused by a key, the controller or the desktop: mpv reports it, as the player observes it.
    bench.libmpv.push_property(1, "pause", 1);
    auto paused = bench.wait_session([](auto const& s) { return s && s->paused; }, "pause seen");
    EXPECT_EQ(paused->track, first->track);
    EXPECT_EQ(paused->title, first->title);
    // An unchanged state is not published again: once the page hears the later wheel, it was handled.
    auto published = bench.sessions().size();
    bench.libmpv.push_property(1, "pause", 1);
    bench.libmpv.push_client_message(1, { "tideloom", "wheel", "0" });
    bench.script();
    EXPECT_EQ(bench.sessions().size(), published);

    // The page hands over the next item: a new track in the same player.
    bench.libmpv.push_property(1, "pause", 0);
    auto next = clip("clip-2");
    next["title"] = "Second";
    ASSERT_TRUE(bench.play(next));
    auto second = bench.wait_session([](auto const& s) { return s && s->title == "Second" && !s->paused; }, "new title");
    EXPECT_NE(second->track, first->track);
    EXPECT_EQ(bench.libmpv.instance_count(), 1);

    bench.first_picture();
    bench.libmpv.push_end_file(1, MPV_END_FILE_REASON_EOF);
    bench.script(2);
    ASSERT_TRUE(bench.wait([&] { return bench.libmpv.destroyed(1); }, "instance destroyed"));
    auto all = bench.sessions();
    EXPECT_FALSE(all.back()) << "the player ended but the desktop still sees it";
    EXPECT_EQ(std::count(all.begin(), all.end(), std::nullopt), 1);
    for (auto const& session : all)
        EXPECT_TRUE(!session || session->title.find("media.example") == std::string::npos);
}

TEST(MediaControls, AnUntitledStreamShowsNoAddress)
{
    MediaBench bench;
    auto untitled = clip();
    untitled.erase("title");
    ASSERT_TRUE(bench.play(untitled));
    auto session = bench.wait_session([](auto const& s) { return s.has_value(); }, "session published");
    EXPECT_EQ(session->title, "");
}

TEST(MediaControls, TheSmallPictureKeepsTheSessionEveryEndWithdrawsIt)
{
    struct Case {
        char const* name;
        nlohmann::json request;
        std::function<void(MediaBench&)> end;
    };
    Case const cases[] = {
        { "Back on a film", clip(), [](MediaBench& b) { b.libmpv.push_client_message(1, { "tideloom", "close" }); } },
        { "mpv shut down (Stop)", clip(), [](MediaBench& b) { b.libmpv.push_event(1, MPV_EVENT_SHUTDOWN); } },
        { "small channel stopped", live_channel(true),
            [](MediaBench& b) {
                b.libmpv.push_client_message(1, { "tideloom", "close" });
                b.script(); // closed with mini: still playing in the page's frame
                ASSERT_TRUE(b.sessions().back());
                stop_small(*b.shared);
            } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        MediaBench bench;
        ASSERT_TRUE(bench.play(c.request));
        bench.wait_session([](auto const& s) { return s.has_value(); }, "session published");
        c.end(bench);
        ASSERT_TRUE(bench.wait([&] { return bench.libmpv.destroyed(1); }, "instance destroyed"));
        EXPECT_FALSE(bench.sessions().back());
    }
}

}
}
