// The desktop's media controls while native playback is open: its commands press the same native keys
// as the page's media keys (Play and Pause set the state), and what it shows (title, pause state)
// follows the player until it ends.

#include "../support/player_bench.h"

#include "player/media_controls.h"
#include "player/native_key.h"
#include "player/small_mode.h"

namespace tideloom {
namespace {

using namespace std::chrono_literals;
using test::clip;
using test::live_channel;
using test::PlayerBench;

struct MediaBench : PlayerBench {
    MediaBench() { connect_media_controls(shared); }

    // The desktop sends a command: the shell hands it over on the UI thread.
    void desktop(MediaCommand command)
    {
        MediaCommandHandler handler;
        {
            auto lock = shell.lock();
            handler = shell.media_command_handler;
        }
        ASSERT_TRUE(handler);
        handler(command);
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

TEST(MediaControls, EveryCommandIsAKeyThePageCanSendToo)
{
    for (auto command : { MediaCommand::PlayPause, MediaCommand::Play, MediaCommand::Pause, MediaCommand::Stop,
             MediaCommand::Next, MediaCommand::Previous })
        EXPECT_TRUE(is_native_key(native_key_for(command))) << native_key_for(command);
}

TEST(MediaControls, CommandsReachThePlayerInTheOrderTheyCameAndPlayOrPauseSetTheState)
{
    struct Case {
        MediaCommand command;
        char const* done; // what mpv is told
    };
    Case const cases[] = {
        { MediaCommand::PlayPause, "command keypress|PLAYPAUSE" },
        // mpv's PLAY and PAUSE keys toggle; the state itself is set, whatever mpv reported last.
        { MediaCommand::Pause, "set pause=yes" },
        { MediaCommand::Pause, "set pause=yes" },
        { MediaCommand::Play, "set pause=no" },
        { MediaCommand::Play, "set pause=no" },
        { MediaCommand::Next, "command keypress|NEXT" }, // a channel step or a seek, as the player's bindings say
        { MediaCommand::Previous, "command keypress|PREV" },
        { MediaCommand::Stop, "command keypress|STOP" },
    };
    MediaBench bench;
    // Nothing plays: nothing to press, and nothing breaks.
    bench.desktop(MediaCommand::PlayPause);
    bench.timers.advance(0ms);
    EXPECT_EQ(bench.libmpv.instance_count(), 0);

    ASSERT_TRUE(bench.play(clip()));
    auto controls = [&] {
        auto lines = bench.actions(1);
        std::erase_if(lines, [](std::string const& line) { return !line.starts_with("command keypress|") && !line.starts_with("set pause="); });
        return lines;
    };
    std::vector<std::string> expected;
    for (auto const& c : cases) {
        bench.desktop(c.command);
        // Not on the UI thread, which never waits for mpv.
        EXPECT_EQ(controls(), expected);
        bench.timers.advance(0ms);
        bench.settle();
        expected.push_back(c.done);
        EXPECT_EQ(controls(), expected) << native_key_for(c.command);
    }

    // A burst of Play after a Pause leaves the film playing.
    bench.desktop(MediaCommand::Pause);
    for (int i = 0; i < 5; ++i)
        bench.desktop(MediaCommand::Play);
    bench.timers.advance(0ms);
    bench.settle();
    EXPECT_EQ(controls().back(), "set pause=no");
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
