// The desktop's media controls while native playback is open: its commands press the same native keys
// as the page's media keys, and what it shows (title, pause state) follows the player until it ends.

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

TEST(MediaControls, CommandsPressTheirKeyInTheOrderTheyCameAndPlayOrPauseOnlyWhenItChangesSomething)
{
    struct Case {
        MediaCommand command;
        char const* paused; // mpv's "pause" when the command arrives
        char const* pressed; // nullptr: no key
    };
    Case const cases[] = {
        { MediaCommand::PlayPause, "no", "PLAYPAUSE" },
        { MediaCommand::PlayPause, "yes", "PLAYPAUSE" },
        { MediaCommand::Pause, "no", "PAUSE" },
        { MediaCommand::Pause, "yes", nullptr },  // mpv's PAUSE toggles: it would resume the film
        { MediaCommand::Play, "yes", "PLAY" },
        { MediaCommand::Play, "no", nullptr },
        { MediaCommand::Next, "no", "NEXT" },     // a channel step or a seek, as the player's bindings say
        { MediaCommand::Previous, "no", "PREV" },
        { MediaCommand::Stop, "no", "STOP" },
    };
    MediaBench bench;
    // Nothing plays: nothing to press, and nothing breaks.
    bench.desktop(MediaCommand::PlayPause);
    bench.timers.advance(0ms);
    EXPECT_EQ(bench.libmpv.instance_count(), 0);

    ASSERT_TRUE(bench.play(clip()));
    for (auto const& c : cases) {
        bench.libmpv.set_property("pause", c.paused);
        auto before = bench.key_presses();
        bench.desktop(c.command);
        // Not on the UI thread, which never waits for mpv.
        EXPECT_EQ(bench.key_presses(), before);
        bench.timers.advance(0ms);
        if (c.pressed)
            before.push_back(std::string("command keypress|") + c.pressed);
        EXPECT_EQ(bench.key_presses(), before) << native_key_for(c.command) << " while pause=" << c.paused;
    }

    bench.libmpv.set_property("pause", "no");
    bench.desktop(MediaCommand::Pause);
    bench.desktop(MediaCommand::PlayPause);
    bench.desktop(MediaCommand::Next);
    auto before = bench.key_presses();
    bench.timers.advance(0ms);
    auto after = bench.key_presses();
    ASSERT_EQ(after.size(), before.size() + 3);
    EXPECT_EQ(std::vector(after.end() - 3, after.end()),
        (std::vector<std::string> { "command keypress|PAUSE", "command keypress|PLAYPAUSE", "command keypress|NEXT" }));
}

TEST(MediaControls, TheDesktopSeesTheTitleAndPauseStateUntilThePlayerEnds)
{
    MediaBench bench;
    bench.libmpv.set_property("pause", "no");
    auto film = clip();
    film["subtitle"] = "Part 2";
    ASSERT_TRUE(bench.play(film));
    auto first = bench.wait_session([](auto const& s) { return s.has_value(); }, "session published");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->title, "Clip \u00B7 Part 2");
    EXPECT_FALSE(first->paused);

    // Paused by a key, the controller or the desktop: mpv tells when asked, which the player does.
    bench.libmpv.set_property("pause", "yes");
    auto paused = bench.wait_session([](auto const& s) { return s && s->paused; }, "pause seen");
    EXPECT_EQ(paused->track, first->track);
    EXPECT_EQ(paused->title, first->title);
    // An unchanged state is not published again, however often the player looks.
    auto published = bench.sessions().size();
    auto asked = test::FakeLibmpv::count_prefixed(bench.libmpv.journal(1), "get pause");
    ASSERT_TRUE(bench.libmpv.wait_for(1, "get pause", test::FakeLibmpv::default_timeout, asked + 2));
    EXPECT_EQ(bench.sessions().size(), published);

    // The page hands over the next item: a new track in the same player.
    bench.libmpv.set_property("pause", "no");
    auto next = clip("clip-2");
    next["title"] = "Second";
    ASSERT_TRUE(bench.play(next));
    auto second = bench.wait_session([](auto const& s) { return s && s->title == "Second"; }, "new title");
    EXPECT_NE(second->track, first->track);
    EXPECT_FALSE(second->paused);
    EXPECT_EQ(bench.libmpv.instance_count(), 1);

    bench.first_picture();
    bench.libmpv.push_end_file(1, MPV_END_FILE_REASON_EOF);
    bench.script();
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
