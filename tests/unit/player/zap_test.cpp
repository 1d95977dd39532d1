// Make-before-break zaps: a live channel asked for while a live channel fills the window opens in the
// spare, on the other video surface, hidden and silent, while the one on screen plays on; at its first
// picture one UI task swaps the surfaces, the old one falls silent and ends, and only then is the new
// one heard. A failed zap keeps the old picture until it gives the stream back to the page.

#include "../support/player_bench.h"

#include "player/media_controls.h"
#include "player/native_key.h"
#include "player/small_mode.h"
#include "player/spare_player.h"

#include <algorithm>
#include <functional>

namespace tideloom {
namespace {

using namespace std::chrono_literals;
using test::clip;
using test::count_prefixed;
using test::live_channel;
using test::PlayerBench;

using Lines = std::vector<std::string>;

nlohmann::json other_channel(std::string const& name, std::string const& key, bool start_mini = false)
{
    auto request = live_channel(start_mini, start_mini);
    request["url"] = "https://media.example/live/" + name + ".m3u8";
    request["key"] = key;
    request["title"] = name;
    return request;
}

nlohmann::json second_channel() { return other_channel("two", "ch-2"); }

bool has(Lines const& lines, std::string const& line) { return std::find(lines.begin(), lines.end(), line) != lines.end(); }

std::size_t closed_events(PlayerBench& bench)
{
    auto scripts = bench.scripts();
    return static_cast<std::size_t>(std::count_if(scripts.begin(), scripts.end(),
        [](std::string const& script) { return script.find("'tideloom-native-closed'") != std::string::npos; }));
}

Lines video_calls(PlayerBench& bench)
{
    auto lock = bench.shell.lock();
    return bench.shell.window("main")->video_calls;
}

// A live channel on screen, its first picture shown, and the spare that picture asked for ready on
// the other surface (instance 2).
void watch_first_channel(PlayerBench& bench, nlohmann::json request = live_channel())
{
    ASSERT_TRUE(bench.play(std::move(request)));
    bench.first_picture();
    ASSERT_TRUE(bench.wait([&] { return bench.libmpv.instance_count() == 2
                                     && count_prefixed(bench.libmpv.journal(2), "observe ") == 4; },
        "spare on the other surface"));
    ASSERT_TRUE(has(video_calls(bench), "show second hidden"));
}

TEST(Zap, TheNextChannelOpensUnderThePictureAndTakesItsPlaceAtItsFirstPicture)
{
    PlayerBench bench(true);
    watch_first_channel(bench);

    ASSERT_TRUE(bench.play(second_channel()));
    ASSERT_TRUE(bench.libmpv.wait_for(2, "command loadfile|https://media.example/live/two.m3u8|replace"));
    EXPECT_EQ(bench.libmpv.instance_count(), 2) << "the zap creates nothing";
    auto incoming = bench.actions(2);
    auto muted = std::find(incoming.begin(), incoming.end(), "set mute=yes");
    ASSERT_NE(muted, incoming.end());
    EXPECT_LT(muted, std::find(incoming.begin(), incoming.end(), "command loadfile|https://media.example/live/two.m3u8|replace"));
    // The old channel plays on, on screen, and is still the one the page's keys reach.
    auto old = bench.actions(1);
    EXPECT_EQ(count_prefixed(old, "command stop"), 0u);
    EXPECT_EQ(count_prefixed(old, "command loadfile|https://"), 1u);
    EXPECT_EQ(bench.snapshot()->request.key, "ch-1");
    EXPECT_TRUE(bench.surface()->visible);
    EXPECT_EQ(count_prefixed(video_calls(bench), "swap"), 0u);

    // Its first picture: the old one is stopped only once it is silent, and the new one is heard only
    // after that. While the old one's stop is held up, the new one stays silent.
    bench.libmpv.block_command("stop", true);
    bench.libmpv.push_event(2, MPV_EVENT_PLAYBACK_RESTART);
    ASSERT_TRUE(bench.libmpv.wait_for(1, "blocked stop"));
    ASSERT_TRUE(has(bench.actions(1), "set mute=yes"));
    bench.session_settled(); // the new one has done all it was asked so far
    EXPECT_FALSE(has(bench.actions(2), "set mute=no"));
    bench.libmpv.block_command("stop", false);
    ASSERT_TRUE(bench.libmpv.wait_for(2, "set mute=no"));

    ASSERT_TRUE(bench.wait([&] { return has(video_calls(bench), "swap second first"); }, "surfaces swapped"));
    {
        auto lock = bench.shell.lock();
        auto& window = *bench.shell.window("main");
        EXPECT_TRUE(window.second_video_surface->visible);
        EXPECT_FALSE(window.video_surface->visible);
        EXPECT_EQ(window.video_on_top, VideoSurfaceId::Second);
    }
    ASSERT_TRUE(bench.wait([&] { return bench.libmpv.destroyed(1); }, "old channel gone"));
    EXPECT_EQ(bench.snapshot()->request.key, "ch-2");
    EXPECT_EQ(closed_events(bench), 0u) << "the page hears nothing of the channel it left";
    auto lines = bench.timing_lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](auto const& l) { return l.starts_with("native_zap_picture_ms "); }), 1);
}

TEST(Zap, AFailedChannelKeepsTheOldPictureUntilItGivesTheStreamBack)
{
    PlayerBench bench(true);
    watch_first_channel(bench);
    ASSERT_TRUE(bench.play(second_channel()));
    ASSERT_TRUE(bench.libmpv.wait_for(2, "command loadfile|https://media.example/live/two.m3u8|replace"));

    // The new channel fails; its retry waits while the old one plays on, on screen.
    bench.libmpv.push_end_file(2, MPV_END_FILE_REASON_ERROR, MPV_ERROR_LOADING_FAILED);
    // Both watchdogs, and now the retry's pause.
    ASSERT_TRUE(bench.wait([&] { return bench.timers.pending() == 3; }, "retry waits"));
    bench.timers.advance(1s);
    ASSERT_TRUE(bench.libmpv.wait_for(2, "command loadfile|https://media.example/live/two.m3u8|replace",
        test::FakeLibmpv::default_timeout, 2));
    EXPECT_EQ(count_prefixed(bench.actions(1), "command stop"), 0u);
    EXPECT_TRUE(bench.surface()->visible);
    EXPECT_EQ(bench.snapshot()->request.key, "ch-1");

    // Its budget spent, it gives the stream back: the page hears of its own request, once, and the old
    // channel ends with it without a word.
    bench.libmpv.push_end_file(2, MPV_END_FILE_REASON_ERROR, MPV_ERROR_LOADING_FAILED);
    auto closed = bench.script();
    EXPECT_NE(closed.find(R"("key":"ch-2")"), std::string::npos) << closed;
    EXPECT_NE(closed.find(R"("error":"network")"), std::string::npos) << closed;
    ASSERT_TRUE(bench.wait([&] { return bench.libmpv.destroyed(1) && bench.libmpv.destroyed(2); }, "both gone"));
    EXPECT_EQ(closed_events(bench), 1u);
    EXPECT_FALSE(bench.player());
    EXPECT_EQ(count_prefixed(video_calls(bench), "swap"), 0u);
    EXPECT_FALSE(bench.surface()->visible);
}

TEST(Zap, WithoutASpareTheChannelReplacesTheStreamInPlace)
{
    PlayerBench bench(true);
    watch_first_channel(bench);
    drop_spare_player(*bench.shared);
    ASSERT_TRUE(bench.wait([&] { return bench.libmpv.destroyed(2); }, "spare gone"));

    ASSERT_TRUE(bench.play(second_channel()));
    ASSERT_TRUE(bench.libmpv.wait_for(1, "command loadfile|https://media.example/live/two.m3u8|replace"));
    EXPECT_EQ(bench.libmpv.instance_count(), 2);
    EXPECT_FALSE(has(bench.actions(1), "set mute=yes"));
    EXPECT_EQ(bench.snapshot()->request.key, "ch-2");
}

// The first channel on screen and the second one loading under it, hidden, in instance 2; answers
// how many video surface calls there were before the zap, so that a test sees what came after.
std::size_t zap_pending(PlayerBench& bench, nlohmann::json first = live_channel())
{
    watch_first_channel(bench, std::move(first));
    auto before = video_calls(bench).size();
    EXPECT_TRUE(bench.play(second_channel()));
    EXPECT_TRUE(bench.libmpv.wait_for(2, "command loadfile|https://media.example/live/two.m3u8|replace"));
    return before;
}

Lines calls_since(PlayerBench& bench, std::size_t from)
{
    auto calls = video_calls(bench);
    return Lines(calls.begin() + static_cast<std::ptrdiff_t>(std::min(from, calls.size())), calls.end());
}

// The next channel, given up, stopped and gone without a word of its own; its surface was never shown.
void expect_zap_given_up(PlayerBench& bench, std::size_t calls_before)
{
    ASSERT_TRUE(bench.wait([&] { return bench.libmpv.destroyed(2); }, "the next channel given up"));
    EXPECT_EQ(count_prefixed(bench.actions(2), "command stop"), 1u);
    EXPECT_FALSE(has(bench.actions(2), "set mute=no")) << "the given-up channel was heard";
    for (auto const& script : bench.scripts())
        EXPECT_EQ(script.find(R"("key":"ch-2")"), std::string::npos) << script;
    auto calls = calls_since(bench, calls_before);
    EXPECT_FALSE(has(calls, "show second visible")) << "the next channel's surface showed before its picture";
    EXPECT_EQ(count_prefixed(calls, "swap"), 0u);
}

TEST(Zap, BackAndStopOnTheChannelOnScreenActAsWithoutAZap)
{
    struct Case {
        char const* what;
        bool mini; // the first channel may go small
        std::function<void(PlayerBench&)> act;
        bool goes_small;
    };
    auto back = [](PlayerBench& bench) { bench.libmpv.push_client_message(1, { "tideloom", "close" }); };
    Case const cases[] = {
        { "Back on a channel that may go small", true, back, true },
        { "Back (mpv's close button)", false, back, false },
        { "the desktop's Stop", false, [](PlayerBench& bench) { run_media_command(*bench.shared, { MediaCommand::Stop }); }, false },
        { "the desktop's Stop on a channel that may go small", true,
            [](PlayerBench& bench) { run_media_command(*bench.shared, { MediaCommand::Stop }); }, false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        PlayerBench bench(true);
        auto before = zap_pending(bench, live_channel(c.mini));
        c.act(bench);
        expect_zap_given_up(bench, before);
        auto closed = bench.script();
        EXPECT_NE(closed.find(R"("key":"ch-1")"), std::string::npos) << closed;
        EXPECT_EQ(closed_events(bench), 1u);
        if (c.goes_small) {
            EXPECT_NE(closed.find(R"("mini":true)"), std::string::npos) << closed;
            auto state = bench.snapshot();
            ASSERT_TRUE(state);
            EXPECT_TRUE(state->small);
            EXPECT_EQ(state->request.key, "ch-1");
            EXPECT_EQ(count_prefixed(bench.actions(1), "command stop"), 0u) << "the small picture plays on";
            // The page's native_mini_stop now ends it, quietly, as any small picture.
            stop_small(*bench.shared);
            ASSERT_TRUE(bench.wait([&] { return bench.libmpv.destroyed(1); }, "small picture stopped"));
            EXPECT_TRUE(has(bench.timing_lines(), "stop_mini"));
            EXPECT_EQ(closed_events(bench), 1u);
        } else {
            EXPECT_NE(closed.find(R"("mini":false)"), std::string::npos) << closed;
            ASSERT_TRUE(bench.wait([&] { return bench.libmpv.destroyed(1); }, "the channel on screen ended"));
            EXPECT_FALSE(bench.player());
        }
    }
}

TEST(Zap, KeysAndMediaCommandsReachTheChannelOnScreenUntilTheSwap)
{
    PlayerBench bench(true);
    zap_pending(bench);
    auto incoming = bench.shared->sessions.latest();
    ASSERT_TRUE(incoming);
    auto const press = [&] {
        ASSERT_TRUE(native_key(*bench.shared, "p"));
        run_media_command(*bench.shared, { MediaCommand::PlayPause });
        run_media_command(*bench.shared, { MediaCommand::SetVolume, 0, 0, 0.5 });
        // A channel that fills the window is no small picture to stop.
        stop_small(*bench.shared);
    };
    press();
    bench.session_settled();
    // Whatever the next channel's session was sent is done by the time it answers this.
    auto done = std::make_shared<std::atomic<bool>>(false);
    incoming->session->post([done](MpvHandle const&) { done->store(true); });
    ASSERT_TRUE(bench.wait([&] { return done->load(); }, "next channel settled"));
    for (auto const& line : { "command keypress|p", "command cycle|pause", "set volume=50.000" }) {
        EXPECT_TRUE(has(bench.actions(1), line)) << line;
        EXPECT_FALSE(has(bench.actions(2), line)) << line;
    }

    // After the swap they reach the new channel: the zap went on as asked.
    bench.libmpv.push_event(2, MPV_EVENT_PLAYBACK_RESTART);
    ASSERT_TRUE(bench.wait([&] { return bench.libmpv.destroyed(1); }, "old channel gone"));
    press();
    bench.session_settled();
    for (auto const& line : { "command keypress|p", "command cycle|pause", "set volume=50.000" })
        EXPECT_TRUE(has(bench.actions(2), line)) << line;
    EXPECT_FALSE(bench.libmpv.destroyed(2));
    EXPECT_EQ(closed_events(bench), 0u);
}

TEST(Zap, APlayThatIsNoZapGivesThePendingOneUpAndGoesToTheChannelOnScreen)
{
    struct Case {
        char const* what;
        nlohmann::json request;
        char const* url;
        bool small;
    };
    Case const cases[] = {
        { "a film", clip(), "https://media.example/clip.mp4", false },
        { "a channel that starts small", other_channel("three", "ch-3", true), "https://media.example/live/three.m3u8", true },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        PlayerBench bench(true);
        auto before = zap_pending(bench);
        ASSERT_TRUE(bench.play(c.request));
        ASSERT_TRUE(bench.libmpv.wait_for(1, std::string("command loadfile|") + c.url + "|replace"));
        expect_zap_given_up(bench, before);
        EXPECT_FALSE(bench.libmpv.wait_for(2, std::string("command loadfile|") + c.url, std::chrono::milliseconds(0)));
        auto player = bench.player();
        ASSERT_TRUE(player);
        EXPECT_EQ(player->instance_id(), 1u);
        auto state = bench.snapshot();
        ASSERT_TRUE(state);
        EXPECT_EQ(state->request.key, c.request["key"].get<std::string>());
        EXPECT_EQ(state->small, c.small);
        if (!c.small) {
            EXPECT_TRUE(bench.surface()->visible) << "the picture on screen stays until the film's";
        }
        EXPECT_EQ(closed_events(bench), 0u);
    }
}

// The pending session takes the newest channel (mpv's "replace", as any stream it plays): it is
// ready on the hidden surface already, while no other spare is made during a zap, so starting again
// would mean replacing the picture on screen, with a gap.
TEST(Zap, ASecondZapWhileOneIsPendingOpensTheNewestChannelUnderThePicture)
{
    PlayerBench bench(true);
    auto before = zap_pending(bench);
    ASSERT_TRUE(bench.play(other_channel("three", "ch-3")));
    ASSERT_TRUE(bench.libmpv.wait_for(2, "command loadfile|https://media.example/live/three.m3u8|replace"));
    EXPECT_EQ(bench.libmpv.instance_count(), 2);
    EXPECT_EQ(count_prefixed(bench.actions(1), "command stop"), 0u);
    EXPECT_EQ(count_prefixed(bench.actions(1), "command loadfile|https://"), 1u);
    EXPECT_TRUE(bench.surface()->visible);
    EXPECT_FALSE(has(calls_since(bench, before), "show second visible"));

    bench.libmpv.push_event(2, MPV_EVENT_PLAYBACK_RESTART);
    ASSERT_TRUE(bench.wait([&] { return has(video_calls(bench), "swap second first"); }, "surfaces swapped"));
    ASSERT_TRUE(bench.wait([&] { return bench.libmpv.destroyed(1); }, "old channel gone"));
    EXPECT_EQ(bench.snapshot()->request.key, "ch-3");
    EXPECT_EQ(closed_events(bench), 0u);
}

// mpv's IPC socket (the end-to-end tests and the benchmark read mpv through it) stays with the picture
// on screen: the next channel opens it only after the old one has let go of it.
TEST(Zap, MpvsIpcSocketGoesOverToTheNextChannelOnlyAtTheSwap)
{
    PlayerBench bench(true);
    test::ScopedEnv runtime("XDG_RUNTIME_DIR", "/run/user/1000");
    bench.ipc.set("/run/user/1000/tideloom-mpv");
    std::string const open = "set input-ipc-server=/run/user/1000/tideloom-mpv";
    zap_pending(bench);
    ASSERT_TRUE(has(bench.actions(1), "option input-ipc-server=/run/user/1000/tideloom-mpv"));
    bench.libmpv.block_command("stop", true);
    bench.libmpv.push_event(2, MPV_EVENT_PLAYBACK_RESTART);
    ASSERT_TRUE(bench.libmpv.wait_for(1, "blocked stop"));
    auto old = bench.actions(1);
    auto dropped = std::find(old.begin(), old.end(), "set input-ipc-server=");
    ASSERT_NE(dropped, old.end());
    EXPECT_LT(dropped, std::find(old.begin(), old.end(), "blocked stop"));
    bench.session_settled();
    EXPECT_FALSE(has(bench.actions(2), open)) << "opened while the old channel still had it";
    bench.libmpv.block_command("stop", false);
    ASSERT_TRUE(bench.libmpv.wait_for(2, open));
    EXPECT_EQ(count_prefixed(bench.actions(2), "set input-ipc-server="), 1u);
}

}
}
