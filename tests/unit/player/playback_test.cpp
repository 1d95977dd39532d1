// What happens after a stream was handed over: pictures, the end, failures with their retries and the
// first-picture watchdog, the player's own buttons, and what the page hears.

#include "../support/player_bench.h"

#include "base/platform.h"
#include "player/end_playback.h"
#include "player/small_mode.h"
#include "player/native_subtitles.h"
#include "player/subtitles.h"

#include <algorithm>

namespace tideloom {
namespace {

using namespace std::chrono_literals;
using test::clip;
using test::count_prefixed;
using test::live_channel;
using test::PlayerBench;

// The script the page gets when the player closes, compared as exact text: the JSON in detail must
// have its fields in the order the player writes them.
std::string closed(std::string const& detail)
{
    return "window.dispatchEvent(new CustomEvent('tideloom-native-closed',{detail:" + detail + "}))";
}

TEST(Playback, AClipPlayedToItsEndIsReportedWithItsDuration)
{
    PlayerBench bench;
    // Set before the play, so that the values are there when the first picture makes the player
    // write its codec and render lines.
    bench.libmpv.set_property("current-tracks/video/codec", "h264");
    bench.libmpv.set_property("current-tracks/audio/codec", "aac");
    bench.libmpv.set_property("current-gpu-api", "opengl");
    bench.libmpv.set_property("current-gpu-context", "x11egl");
    bench.libmpv.set_property("hwdec-current", "no");
    ASSERT_TRUE(bench.play(clip()));
    bench.first_picture();
    // mpv forgets the stream's duration as soon as it ends; the player noted what mpv reported.
    bench.libmpv.push_property(1, "duration", 61.7);
    bench.libmpv.push_property(1, "time-pos", 12.0);
    // Events are handled on another thread. Without this wait the properties below could turn
    // unavailable before 61.7 is stored, and the report would have no duration to show.
    ASSERT_TRUE(bench.wait([&] { return bench.snapshot()->last_duration == 61.7; }, "duration noted"));
    bench.libmpv.set_property_error("duration", MPV_ERROR_PROPERTY_UNAVAILABLE);
    bench.libmpv.set_property_error("time-pos", MPV_ERROR_PROPERTY_UNAVAILABLE);
    bench.libmpv.push_end_file(1, MPV_END_FILE_REASON_EOF);

    // A stream that ran to its end reports its duration as its position, not the 12 seconds of the
    // last time-pos, and both are cut to whole seconds: 61.7 becomes 61.
    EXPECT_EQ(bench.script(), closed(R"({"key":"clip-1","position":61,"duration":61,"ended":true,"error":"","mini":false})"));
    EXPECT_FALSE(bench.player());
    EXPECT_FALSE(bench.surface()->visible);
    // The journal and the timing lines are read once the instance is gone, so that the stop
    // command and the finish line are surely in them.
    ASSERT_TRUE(bench.wait([&] { return bench.libmpv.destroyed(1); }, "instance destroyed"));
    auto journal = bench.actions(1);
    EXPECT_EQ(count_prefixed(journal, "command stop"), 1u);

    auto lines = bench.timing_lines();
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "native_play kind=movies small=false");
    EXPECT_TRUE(lines[1].starts_with("native_first_picture_ms ")) << lines[1];
    EXPECT_EQ(lines[2], "native_codecs video=h264 audio=aac kind=movies");
    EXPECT_EQ(lines[3], "native_render gpu_api=opengl context=x11egl hwdec=no");
    EXPECT_EQ(lines[4], "finish error= ended=true notify=true");
}

TEST(Playback, TheRenderLineNamesWhatTheOptionsAllowedWhenMpvReportsNothing)
{
    // gpu-next reports neither API nor context; the ones the options name are the only ones it may use.
    PlayerBench bench;
    // None of the gpu and hwdec properties is set here, unlike in the test above, so the line has
    // to fall back on the options.
    ASSERT_TRUE(bench.play(clip()));
    bench.first_picture();
    auto lines = bench.timing_lines();
    auto render = std::find_if(lines.begin(), lines.end(), [](auto const& l) { return l.starts_with("native_render "); });
    ASSERT_NE(render, lines.end());
    // The options name an API and a context on the non-Windows builds alone. The hwdec field has
    // no such fallback and stays empty on both.
    EXPECT_EQ(*render, windows_build ? "native_render gpu_api= context= hwdec=" : "native_render gpu_api=opengl context=x11egl hwdec=");
}

TEST(Playback, PicturesOfALaterLoadAreTimedAsAZap)
{
    PlayerBench bench;
    ASSERT_TRUE(bench.play(live_channel()));
    bench.first_picture();
    // A second play while the player runs goes to the same instance as a new load, which is why
    // the events below are still pushed to instance 1.
    ASSERT_TRUE(bench.play(live_channel()));
    bench.first_picture();
    bench.libmpv.push_event(1, MPV_EVENT_PLAYBACK_RESTART); // after a seek: no new timing
    bench.libmpv.push_event(1, MPV_EVENT_FILE_LOADED);
    // Events are handled in order, so once the page hears this, the ones before it are done.
    bench.libmpv.push_client_message(1, { "tideloom", "wheel", "1" });
    bench.script();
    auto lines = bench.timing_lines();
    // Two loads and three restarts or more give one line of each sort: the first picture of the
    // instance, then the first picture of the load that followed.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](auto const& l) { return l.starts_with("native_first_picture_ms "); }), 1);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](auto const& l) { return l.starts_with("native_zap_picture_ms "); }), 1);
}

// With no picture shown yet the budget is a single retry, which waits one second. The second
// failure ends the player and hands the stream to the page.
TEST(Playback, AStreamThatFailsBeforeAnyPictureIsRetriedOnceThenGivenBack)
{
    PlayerBench bench;
    ASSERT_TRUE(bench.play(clip()));
    ASSERT_TRUE(bench.libmpv.wait_for(1, "command loadfile"));
    bench.libmpv.push_end_file(1, MPV_END_FILE_REASON_ERROR, MPV_ERROR_LOADING_FAILED);
    ASSERT_TRUE(bench.wait([&] { return bench.snapshot()->retries == 1; }, "failure counted"));

    // Stopping one millisecond short and then stepping over the mark pins the delay to exactly one
    // second: one loadfile at 999 ms, two at 1000 ms.
    bench.advance(999ms);
    EXPECT_EQ(count_prefixed(bench.actions(1), "command loadfile"), 1u);
    bench.advance(1ms);
    EXPECT_EQ(count_prefixed(bench.actions(1), "command loadfile"), 2u);
    EXPECT_EQ(bench.snapshot()->load_id, 2u);

    testing::internal::CaptureStderr();
    // The budget of one is used up, so this failure is reported at once, with no clock moved on.
    // The position and duration are 0 because mpv reported neither.
    bench.libmpv.push_end_file(1, MPV_END_FILE_REASON_ERROR, MPV_ERROR_LOADING_FAILED);
    EXPECT_EQ(bench.script(), closed(R"({"key":"clip-1","position":0,"duration":0,"ended":false,"error":"network","mini":false})"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "TideLoom: native playback failed (network); the page plays it instead.\n");
    EXPECT_EQ(bench.timing_lines().back(), "finish error=network ended=false notify=true");
}

TEST(Playback, RetryBudgetsDependOnTheKindOncePicturesFlowed)
{
    struct Case {
        nlohmann::json request;
        int end_reason;
        int error;
        std::size_t retries;
        char const* reason;
    };
    // An end of file on a live channel counts as a failure and goes by the name "network", while a
    // format mpv can't read is "playback". The retries are the number allowed before the player
    // gives up.
    Case const cases[] = {
        { live_channel(), MPV_END_FILE_REASON_EOF, 0, 6, "network" },
        { clip(), MPV_END_FILE_REASON_ERROR, MPV_ERROR_UNKNOWN_FORMAT, 3, "playback" },
    };
    for (auto const& c : cases) {
        PlayerBench bench;
        ASSERT_TRUE(bench.play(c.request));
        // Pictures come once, for the first load. The reloads below show none, yet the larger
        // budget still holds, so what counts is that pictures have flowed at some time in this
        // request.
        bench.first_picture();
        testing::internal::CaptureStderr();
        for (std::size_t failure = 1; failure <= c.retries; ++failure) {
            bench.libmpv.push_end_file(1, c.end_reason, c.error);
            ASSERT_TRUE(bench.wait([&] { return bench.snapshot()->retries == failure; }, "failure counted"));
            // The owner counts the failure before it sets the retry's timer: once it is idle, the timer is set.
            ASSERT_TRUE(bench.settle());
            // The n-th retry waits n seconds.
            bench.advance(std::chrono::seconds(failure) - 1ms);
            // The first load plus the retries so far. For the third failure that is three loadfile
            // commands until its three seconds are over, then four.
            EXPECT_EQ(count_prefixed(bench.actions(1), "command loadfile"), failure);
            bench.advance(1ms);
            EXPECT_EQ(count_prefixed(bench.actions(1), "command loadfile"), failure + 1);
        }
        // One failure more than the budget: the seventh for the live channel, the fourth for the
        // clip. No retry follows it.
        bench.libmpv.push_end_file(1, c.end_reason, c.error);
        ASSERT_TRUE(bench.wait([&] { return !bench.player(); }, "given up"));
        // Everything the player's end writes is written once its instance is gone.
        ASSERT_TRUE(bench.wait([&] { return bench.libmpv.destroyed(1); }, "instance destroyed"));
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
            std::string("TideLoom: native playback failed (") + c.reason + "); the page plays it instead.\n");
        EXPECT_NE(bench.script().find(std::string("\"error\":\"") + c.reason + "\""), std::string::npos);
    }
}

TEST(Playback, ARetryResumesWhereTheStreamBrokeAndOnlyProgressRefillsTheBudget)
{
    struct Case {
        char const* name;
        double second_failure_at; // where the resumed stream fails again
        uint32_t retries;         // failures counted after it
    };
    // Both streams break first at 95.4 seconds. Reaching 120 before the next failure counts as
    // progress and starts the count again at 1; failing at 95.4 again raises it to 2.
    Case const cases[] = {
        { "got further: a new hiccup with a full budget", 120.0, 1 },
        { "broke at the same place: the budget is not refilled", 95.4, 2 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        PlayerBench bench;
        ASSERT_TRUE(bench.play(clip()));
        bench.first_picture();
        bench.libmpv.push_property(1, "time-pos", 95.4);
        bench.libmpv.push_end_file(1, MPV_END_FILE_REASON_ERROR, MPV_ERROR_LOADING_FAILED);
        ASSERT_TRUE(bench.wait([&] { return bench.snapshot()->retries == 1; }, "failure counted"));
        bench.advance(1s);
        auto journal = bench.actions(1);
        // The start position is set just ahead of the journal's last entry, so that the reload
        // picks it up. It is cut to whole seconds, so 95.4 resumes at 95.
        EXPECT_EQ(journal[journal.size() - 2], "set start=95");

        // Marks the resumed stream as playing before its new position arrives, so that the failure
        // below counts as one after pictures.
        bench.libmpv.push_event(1, MPV_EVENT_PLAYBACK_RESTART);
        bench.libmpv.push_property(1, "time-pos", c.second_failure_at);
        bench.libmpv.push_end_file(1, MPV_END_FILE_REASON_ERROR, MPV_ERROR_LOADING_FAILED);
        // The wait is on load_id because retries can't show the second failure in the first case:
        // it is 1 both before and after. The load number gets to 3 here without a further step of
        // the clock, so it rises when the failure is counted, ahead of the reload.
        ASSERT_TRUE(bench.wait([&] { return bench.snapshot()->load_id == 3; }, "second failure counted"));
        EXPECT_EQ(bench.snapshot()->retries, c.retries);
    }
}

TEST(Playback, TheWatchdogRetriesAStreamWithoutPicturesOnceThenReportsTimeout)
{
    PlayerBench bench;
    ASSERT_TRUE(bench.play(clip()));
    ASSERT_TRUE(bench.libmpv.wait_for(1, "command loadfile"));
    // The watchdog allows a load 20 seconds to show a picture. Its timeout is counted like any
    // other failure, so the usual one-second wait comes before the reload.
    bench.advance(19999ms);
    EXPECT_EQ(bench.snapshot()->retries, 0u);
    bench.advance(1ms);
    EXPECT_EQ(bench.snapshot()->retries, 1u);
    bench.advance(1s);
    EXPECT_EQ(count_prefixed(bench.actions(1), "command loadfile"), 2u);
    testing::internal::CaptureStderr();
    // The reload gets a watchdog of its own: 20 s for the first load, 1 s of waiting and 20 s for
    // the second make 41 s. The one retry is spent by then, so the player gives up.
    bench.advance(20s); // 41 s after the request
    // The session writes its line before the page hears, on its own thread: read it once the page has.
    bool heard = bench.wait([&] { return bench.script().find(R"("error":"timeout")") != std::string::npos; }, "the page hears");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "TideLoom: native playback failed (timeout); the page plays it instead.\n");
    EXPECT_TRUE(heard);
    EXPECT_FALSE(bench.player());
}

TEST(Playback, TheWatchdogLetsAStreamWithPicturesBe)
{
    PlayerBench bench;
    ASSERT_TRUE(bench.play(clip()));
    bench.first_picture();
    // Three times the watchdog's 20 seconds, so a timer that ignored the picture would have fired
    // well within it.
    bench.advance(60s);
    EXPECT_EQ(bench.snapshot()->retries, 0u);
    EXPECT_TRUE(bench.scripts().empty());
}

// A watchdog still waiting from an instance that ended knows its load only by number: a new instance
// starts again at load 1 and must not take the old watchdog's timeout for its own.
TEST(Playback, AWatchdogOfAnEndedInstanceLeavesTheNextInstanceAlone)
{
    PlayerBench bench;
    ASSERT_TRUE(bench.play(clip("first")));
    ASSERT_TRUE(bench.libmpv.wait_for(1, "command loadfile"));
    bench.libmpv.push_client_message(1, { "tideloom", "close" });
    ASSERT_TRUE(bench.wait([&] { return !bench.player(); }, "first closed"));
    // The first watchdog was set at 0 s and is due at 20 s. The second instance starts at 10 s, so
    // its own is due at 30 s.
    bench.advance(10s);

    ASSERT_TRUE(bench.play(clip("second")));
    ASSERT_TRUE(bench.libmpv.wait_for(2, "command loadfile"));
    // The test proves something only if the two loads share the number 1 and differ in their
    // instance; these two checks make sure of it.
    ASSERT_EQ(bench.snapshot()->instance_id, 2u);
    ASSERT_EQ(bench.snapshot()->load_id, 1u);
    bench.advance(10s); // the first instance's watchdog fires now
    EXPECT_EQ(bench.snapshot()->retries, 0u);
    // A timeout wrongly counted for this instance would send a reload one second later, so two
    // seconds are enough to see that none comes.
    bench.advance(2s);
    EXPECT_EQ(count_prefixed(bench.actions(2), "command loadfile"), 1u);
    // 10 s, 2 s and 8 s since the second play make the 20 s of its own watchdog, which must still
    // work after the old one was ignored.
    bench.advance(8s); // the second instance's own watchdog
    EXPECT_EQ(bench.snapshot()->retries, 1u);
}

TEST(Playback, ARetryOfAnEarlierLoadDoesNotReloadAfterANewRequest)
{
    PlayerBench bench;
    ASSERT_TRUE(bench.play(clip("first")));
    ASSERT_TRUE(bench.libmpv.wait_for(1, "command loadfile"));
    bench.libmpv.push_end_file(1, MPV_END_FILE_REASON_ERROR, MPV_ERROR_LOADING_FAILED);
    ASSERT_TRUE(bench.wait([&] { return bench.snapshot()->retries == 1; }, "failure counted"));
    // The new request comes while the retry of the first is still waiting for its one second.
    ASSERT_TRUE(bench.play(clip("second")));
    bench.advance(5s);
    auto journal = bench.actions(1);
    // One loadfile for each request. If the old timer still acted, the five seconds above would
    // have brought a third.
    EXPECT_EQ(count_prefixed(journal, "command loadfile"), 2u);
    EXPECT_EQ(bench.snapshot()->request.key, "second");
}

TEST(Playback, EndOfALiveStreamOrBeforeAnyPictureIsANetworkFailure)
{
    // One bench at a time: they share the one fake libmpv.
    {
        PlayerBench bench;
        ASSERT_TRUE(bench.play(live_channel()));
        bench.first_picture();
        // A live channel has no end of its own, so mpv's end of file means the stream broke off,
        // even though pictures had flowed.
        bench.libmpv.push_end_file(1, MPV_END_FILE_REASON_EOF);
        ASSERT_TRUE(bench.wait([&] { return bench.snapshot()->retries == 1; }, "live end counted as failure"));
        // While retries are left the page is told nothing; it hears of the failure when the player
        // gives up.
        EXPECT_TRUE(bench.scripts().empty());
    }
    {
        PlayerBench bench;
        ASSERT_TRUE(bench.play(clip()));
        ASSERT_TRUE(bench.libmpv.wait_for(1, "command loadfile"));
        // The same end of file closes a clip that has shown a picture; with none shown it counts
        // as a failure and is tried again.
        bench.libmpv.push_end_file(1, MPV_END_FILE_REASON_EOF);
        ASSERT_TRUE(bench.wait([&] { return bench.snapshot()->retries == 1; }, "end before pictures counted as failure"));
    }
}

TEST(Playback, StoppedAndReplacedLoadsAreNotFailures)
{
    PlayerBench bench;
    ASSERT_TRUE(bench.play(clip()));
    bench.first_picture();
    // mpv gives these reasons when a file was stopped by a command or replaced by what it pointed
    // to. Taken as failures, they would start a retry against a load that was ended on purpose.
    bench.libmpv.push_end_file(1, MPV_END_FILE_REASON_STOP);
    bench.libmpv.push_end_file(1, MPV_END_FILE_REASON_REDIRECT);
    bench.libmpv.push_event(1, MPV_EVENT_LOG_MESSAGE);
    // mpv's events are handled in order: once the page hears of a later one, the ones above were decided on.
    bench.libmpv.push_client_message(1, { "tideloom", "wheel", "1" });
    EXPECT_EQ(bench.script(), "window.dispatchEvent(new CustomEvent('tideloom-native-wheel',{detail:{dy:1}}))");
    EXPECT_EQ(bench.snapshot()->retries, 0u);
    // The wheel message is the one script the page got, so none of the three events above reached
    // it.
    EXPECT_EQ(bench.scripts().size(), 1u);
}

TEST(Playback, MpvShuttingDownEndsThePlayer)
{
    PlayerBench bench;
    ASSERT_TRUE(bench.play(clip()));
    // No retry is tried when mpv itself goes away. The page gets an empty error and ended as
    // false, so it can tell this from a failure and from a clip played out.
    bench.libmpv.push_event(1, MPV_EVENT_SHUTDOWN);
    EXPECT_EQ(bench.script(), closed(R"({"key":"clip-1","position":0,"duration":0,"ended":false,"error":"","mini":false})"));
}

TEST(Playback, ThePlayersButtonsReachThePageAndTheWindow)
{
    PlayerBench bench;
    ASSERT_TRUE(bench.play(live_channel()));
    bench.libmpv.push_client_message(1, { "tideloom", "zap", "1" });
    EXPECT_EQ(bench.script(1), "window.dispatchEvent(new CustomEvent('tideloom-native-zap',{detail:{step:1}}))");
    // Only the sign of the step is passed on, so -7 moves by one channel.
    bench.libmpv.push_client_message(1, { "tideloom", "zap", "-7" });
    EXPECT_EQ(bench.script(2), "window.dispatchEvent(new CustomEvent('tideloom-native-zap',{detail:{step:-1}}))");
    // A step that is no number sends nothing: the third script is already that of the wheel
    // message after it.
    bench.libmpv.push_client_message(1, { "tideloom", "zap", "x" });
    // Wheel distances are held to 2000 at the top, so 99999 arrives as 2000.
    bench.libmpv.push_client_message(1, { "tideloom", "wheel", "99999" });
    EXPECT_EQ(bench.script(3), "window.dispatchEvent(new CustomEvent('tideloom-native-wheel',{detail:{dy:2000}}))");
    // Unlike a zap, a wheel message with unreadable text is still sent, with a distance of 0.
    bench.libmpv.push_client_message(1, { "tideloom", "wheel", "abc" });
    EXPECT_EQ(bench.script(4), "window.dispatchEvent(new CustomEvent('tideloom-native-wheel',{detail:{dy:0}}))");
    bench.libmpv.push_client_message(1, { "tideloom", "wheel", "+120" });
    EXPECT_EQ(bench.script(5), "window.dispatchEvent(new CustomEvent('tideloom-native-wheel',{detail:{dy:120}}))");
    // A message under another name, or one without a command after the name, is ignored; had this
    // close been obeyed, the window requests below would not come.
    bench.libmpv.push_client_message(1, { "other", "close" });
    bench.libmpv.push_client_message(1, { "tideloom" });
    bench.libmpv.push_client_message(1, { "tideloom", "fullscreen" });
    bench.libmpv.push_client_message(1, { "tideloom", "minimize" });
    // Minimise is the last message pushed and messages are handled in order, so once it has
    // arrived the fullscreen request has been dealt with too.
    ASSERT_TRUE(bench.wait([&] {
        auto lock = bench.shell.lock();
        return bench.shell.window("main")->minimize_requests == 1;
    }, "minimised"));
    auto lock = bench.shell.lock();
    EXPECT_EQ(bench.shell.window("main")->fullscreen_requests, std::vector<bool>({ true }));
    // Two zaps and three wheel messages. Fullscreen and minimise go to the window and leave the
    // page out.
    EXPECT_EQ(bench.shell.window("main")->scripts.size(), 5u);
}

TEST(Playback, ZapIsForLiveChannelsOnly)
{
    PlayerBench bench;
    ASSERT_TRUE(bench.play(clip()));
    // Ignored for a clip, which has no next channel: the first script the page gets is that of the
    // wheel message.
    bench.libmpv.push_client_message(1, { "tideloom", "zap", "1" });
    bench.libmpv.push_client_message(1, { "tideloom", "wheel", "-120" });
    EXPECT_EQ(bench.script(1), "window.dispatchEvent(new CustomEvent('tideloom-native-wheel',{detail:{dy:-120}}))");
}

TEST(Playback, BackEndsThePlayerUnlessALiveChannelMayGoSmall)
{
    {
        PlayerBench bench;
        // With false the channel may not go small, so close ends the player as it would a clip.
        ASSERT_TRUE(bench.play(live_channel(false)));
        bench.libmpv.push_client_message(1, { "tideloom", "close" });
        EXPECT_EQ(bench.script(), closed(R"({"key":"ch-1","position":0,"duration":0,"ended":false,"error":"","mini":false})"));
        EXPECT_FALSE(bench.player());
    }
    {
        PlayerBench bench;
        ASSERT_TRUE(bench.play(live_channel(true)));
        bench.first_picture();
        bench.libmpv.push_client_message(1, { "tideloom", "close" });
        // The page hears the same closed event, but with mini as true: the player has left the
        // window while its stream plays on.
        EXPECT_EQ(bench.script(), closed(R"({"key":"ch-1","position":0,"duration":0,"ended":false,"error":"","mini":true})"));
        EXPECT_TRUE(bench.snapshot()->small);
        EXPECT_FALSE(bench.surface()->visible);
        auto journal = bench.actions(1);
        EXPECT_EQ(count_prefixed(journal, "command stop"), 0u);
        // Going small swaps the key bindings, so that on the small picture a key such as Enter on
        // the number pad expands it. This binding is the last one sent.
        EXPECT_EQ(journal.back(), "command keybind|KP_ENTER|script-message tideloom expand");

        // Back on the small picture does nothing; a page reload ends it without a word.
        bench.libmpv.push_client_message(1, { "tideloom", "close" });
        // A later event the page hears of: the close before it was decided on by then.
        bench.libmpv.push_client_message(1, { "tideloom", "wheel", "1" });
        EXPECT_EQ(bench.script(2), "window.dispatchEvent(new CustomEvent('tideloom-native-wheel',{detail:{dy:1}}))");
        EXPECT_TRUE(bench.snapshot()->small);
        // Ends the small picture from the program's side. The page gets no closed event, so the
        // count of scripts stays at the two from above.
        stop_small(*bench.shared);
        EXPECT_TRUE(bench.wait([&] { return !bench.player(); }, "small picture stopped"));
        ASSERT_TRUE(bench.wait([&] { return bench.libmpv.destroyed(1); }, "instance destroyed"));
        EXPECT_EQ(bench.scripts().size(), 2u);
        auto lines = bench.timing_lines();
        // stop_mini is written before the player ends, and the finish line says notify=false,
        // which is why no script followed.
        EXPECT_EQ(lines[lines.size() - 2], "stop_mini");
        EXPECT_EQ(lines.back(), "finish error= ended=false notify=false");
    }
}

TEST(Playback, ExpandFillsTheWindowAgain)
{
    PlayerBench bench;
    // With no player there is nothing to expand: the caller gets an error and the timing log a
    // line, but no event is sent.
    EXPECT_EQ(bench.on_worker([&] { return expand(bench.shared); }).error(), "no player");
    EXPECT_EQ(bench.timing_lines().back(), "expand: no player");

    // The second true makes the channel start small; a player that already filled the window would
    // leave expand nothing to do.
    ASSERT_TRUE(bench.play(live_channel(true, true)));
    ASSERT_TRUE(bench.libmpv.wait_for(1, "command loadfile"));
    bench.libmpv.push_client_message(1, { "tideloom", "expand" });
    EXPECT_EQ(bench.script(), "window.dispatchEvent(new Event('tideloom-native-opened'))");
    EXPECT_FALSE(bench.snapshot()->small);
    EXPECT_TRUE(bench.surface()->visible);
    // The full-size bindings were queued for the owner before the page heard of it, and may still be on
    // their way to mpv.
    ASSERT_TRUE(bench.settle());
    auto journal = bench.actions(1);
    EXPECT_EQ(journal.back(), "command change-list|script-opts|append|osc-fullscreen_mbtn_left_command=script-message tideloom fullscreen");

    // Expanding a player that fills the window changes nothing.
    EXPECT_TRUE(bench.on_worker([&] { return expand(bench.shared); }));
    EXPECT_EQ(bench.scripts().size(), 1u);
}

// The subtitle adds of a journal, each with the format mpv was told to read it as, as "format|sub-add ...";
// "unpinned|…" when a track was added without its format set for the file just before.
std::vector<std::string> subtitle_adds(std::vector<std::string> const& journal)
{
    std::vector<std::string> adds;
    for (std::size_t i = 0; i < journal.size(); ++i) {
        if (!journal[i].starts_with("command sub-add|"))
            continue;
        std::string const pin = "set file-local-options/demuxer-lavf-format=";
        // The format option has to be the entry right before the add, since it holds for the file
        // being loaded. An empty format counts as unpinned, and the check on i keeps the first
        // entry from looking before the journal.
        bool pinned = i > 0 && journal[i - 1].starts_with(pin) && journal[i - 1].size() > pin.size();
        adds.push_back((pinned ? journal[i - 1].substr(pin.size()) : "unpinned") + "|" + journal[i].substr(std::string("command ").size()));
    }
    return adds;
}

std::string vtt_add_text(std::string const& text, std::string const& rest) { return "webvtt|sub-add|memory://" + text + "|" + rest; }

// The body the bench's own fetch answers with. It names the address, so a match shows which file
// was fetched.
std::string vtt_add(std::string const& url, std::string const& rest) { return vtt_add_text("WEBVTT\n\nNOTE subtitles of " + url, rest); }

TEST(Playback, SubtitlesWaitForTheFirstPicture)
{
    PlayerBench bench;
    ASSERT_TRUE(bench.play(clip()));
    SubtitleRequest early { { { "https://player.tideloom.tv/a.vtt", "en", "English" } }, true };
    SubtitleRequest later { { { "https://player.tideloom.tv/b.vtt", "hu", "Magyar" }, { "https://player.tideloom.tv/c.vtt", "", "" } }, true };
    hand_subtitles_to_player(*bench.shared, early);
    // The later request replaces the waiting one as a whole; the two are not merged, so a.vtt must
    // not turn up below.
    hand_subtitles_to_player(*bench.shared, later);
    EXPECT_EQ(count_prefixed(bench.actions(1), "command sub-add"), 0u);
    bench.first_picture();
    // The page asked for a selection, which goes to the first track alone; the second gets "auto".
    // Its label is empty, so the file's name stands in, and its empty language leaves a bar at the
    // end.
    EXPECT_EQ(subtitle_adds(bench.actions(1)), (std::vector<std::string> {
        vtt_add("https://player.tideloom.tv/b.vtt", "select|Magyar|hu"),
        vtt_add("https://player.tideloom.tv/c.vtt", "auto|c.vtt|"),
    }));

    // Once pictures flow, tracks are added at once.
    hand_subtitles_to_player(*bench.shared, { { { "https://player.tideloom.tv/d.vtt", "de", "Deutsch" } }, false });
    // Fetching and adding are done by other threads, so the journal is read once their work has
    // run dry.
    ASSERT_TRUE(bench.settle());
    EXPECT_EQ(subtitle_adds(bench.actions(1)).back(), vtt_add("https://player.tideloom.tv/d.vtt", "auto|Deutsch|de"));
}

TEST(Playback, ATrackThatCannotBeFetchedIsLeftOut)
{
    PlayerBench bench;
    ASSERT_TRUE(bench.play(clip()));
    bench.first_picture();
    hand_subtitles_to_player(*bench.shared, { { { "https://player.tideloom.tv/missing.vtt", "en", "English" },
        { "https://player.tideloom.tv/hu.vtt", "hu", "Magyar" } }, true });
    ASSERT_TRUE(bench.settle());
    // The first track that came takes the selection the page asked for.
    EXPECT_EQ(subtitle_adds(bench.actions(1)), std::vector<std::string> { vtt_add("https://player.tideloom.tv/hu.vtt", "select|Magyar|hu") });

    // When the one track of a request can't be fetched, nothing is added and the count stays at
    // the one from before.
    hand_subtitles_to_player(*bench.shared, { { { "https://player.tideloom.tv/missing.vtt", "en", "English" } }, true });
    ASSERT_TRUE(bench.settle());
    EXPECT_EQ(count_prefixed(bench.actions(1), "command sub-add"), 1u);
}

TEST(Playback, ATrackWithoutALabelIsNamedAfterItsFile)
{
    PlayerBench bench;
    ASSERT_TRUE(bench.play(clip()));
    bench.first_picture();
    // The name is the last part of the path, with the query cut off and %20 decoded:
    // "Deutsch%20SDH.vtt?v=2" becomes "Deutsch SDH.vtt".
    hand_subtitles_to_player(*bench.shared, { { { "https://player.tideloom.tv/subs/Deutsch%20SDH.vtt?v=2", "de", "" } }, false });
    ASSERT_TRUE(bench.settle());
    EXPECT_EQ(subtitle_adds(bench.actions(1)).back(),
        vtt_add("https://player.tideloom.tv/subs/Deutsch%20SDH.vtt?v=2", "auto|Deutsch SDH.vtt|de"));
}

// Bodies by the file's name; each is what a server might send for a subtitle address.
Result<std::string> body_by_name(std::string const& url, std::function<bool()> const&)
{
    // The text after the last slash decides the answer. Most bodies carry a NOTE with that name,
    // by which the tests can tell them apart in the journal.
    std::string name = url.substr(url.rfind('/') + 1);
    if (name == "edl")
        return std::string("# mpv EDL v0\n/home/user/private.srt\nhttp://127.0.0.1/x.srt\n");
    if (name == "m3u")
        return std::string("#EXTM3U\nhttps://player.tideloom.tv/next.vtt\n");
    if (name == "pls")
        return std::string("[playlist]\nFile1=https://player.tideloom.tv/next.vtt\n");
    // The length is given because the body holds zero bytes; without it the string would end after
    // the first four characters.
    if (name == "binary")
        return std::string("PSID\x00\x02\x00\x7c\x00\x00\x10\x00", 12);
    if (name.ends_with(".srt"))
        return "1\n00:00:01,000 --> 00:00:02,000\nNOTE " + name + "\n";
    if (name.ends_with(".ass"))
        return "[Script Info]\nTitle: NOTE " + name + "\n";
    // The header takes 8 bytes, so the body is exactly 4 MiB and four of them make exactly 16 MiB.
    // It has no NOTE.
    if (name.starts_with("big"))
        return "WEBVTT\n\n" + std::string(4 * 1024 * 1024 - 8, 'x');
    return "WEBVTT\n\nNOTE " + name;
}

std::vector<std::string> added_names(std::vector<std::string> const& journal)
{
    std::vector<std::string> names;
    for (auto const& add : subtitle_adds(journal)) {
        auto note = add.find("NOTE ");
        names.push_back(note == std::string::npos ? add.substr(0, add.find('|')) + "|" + add.substr(add.size() - 20)
                                                  : add.substr(note + 5, add.find('|', note) - note - 5));
    }
    return names;
}

// The label is the file's name and the language is empty, so an add of such a track ends in
// "name|".
SubtitleTrack named(std::string const& name) { return { "https://player.tideloom.tv/" + name, "", name }; }

TEST(Playback, ASubtitleBodyThatIsNotSubtitleTextIsLeftOut)
{
    // Playlists, mpv's edit lists and binary files are no subtitles; the track after them still comes
    // and takes the selection.
    PlayerBench bench;
    bench.shared->fetch_subtitle = body_by_name;
    ASSERT_TRUE(bench.play(clip()));
    bench.first_picture();
    testing::internal::CaptureStderr();
    // The one good track stands last, so it can take the selection only if the four before it are
    // passed over without ending the request.
    hand_subtitles_to_player(*bench.shared, { { named("edl"), named("m3u"), named("pls"), named("binary"), named("de.vtt") }, true });
    ASSERT_TRUE(bench.settle());
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(subtitle_adds(bench.actions(1)), std::vector<std::string> { vtt_add_text("WEBVTT\n\nNOTE de.vtt", "select|de.vtt|") });
    // The refused tracks share one line with their count instead of getting one each.
    EXPECT_EQ(said, "TideLoom: subtitles: 4 of 5 tracks are not WebVTT, SubRip or ASS text\n");
}

TEST(Playback, MpvReadsEachTrackWithItsOwnFormatsDemuxerOnly)
{
    PlayerBench bench;
    bench.shared->fetch_subtitle = body_by_name;
    ASSERT_TRUE(bench.play(clip()));
    bench.first_picture();
    hand_subtitles_to_player(*bench.shared, { { named("a.srt"), named("b.ass"), named("c.vtt") }, false });
    ASSERT_TRUE(bench.settle());
    auto journal = bench.actions(1);
    auto adds = subtitle_adds(journal);
    ASSERT_EQ(adds.size(), 3u);
    EXPECT_TRUE(adds[0].starts_with("srt|sub-add|memory://1\n")) << adds[0];
    EXPECT_TRUE(adds[1].starts_with("ass|sub-add|memory://[Script Info]")) << adds[1];
    EXPECT_TRUE(adds[2].starts_with("webvtt|sub-add|memory://WEBVTT")) << adds[2];
    // Only libavformat's demuxer is asked, never mpv's own readers of playlists and edit lists.
    auto demuxer = std::find(journal.begin(), journal.end(), "set sub-demuxer=lavf");
    auto first_add = std::find_if(journal.begin(), journal.end(), [](auto const& line) { return line.starts_with("command sub-add"); });
    // Also fails if the option was never set: the search then gives the journal's end, which is
    // not before the first add.
    EXPECT_LT(demuxer, first_add);
}

TEST(Playback, AStreamTakesAtMostTwentySubtitleTracksAcrossItsRequests)
{
    PlayerBench bench;
    bench.shared->fetch_subtitle = body_by_name;
    ASSERT_TRUE(bench.play(clip()));
    bench.first_picture();
    auto request = [](std::string const& prefix, int count) {
        SubtitleRequest r;
        for (int i = 0; i < count; ++i)
            r.tracks.push_back(named(prefix + std::to_string(i)));
        return r;
    };
    // Fills 15 of the 20 places. It is settled before stderr is captured, so the lines checked
    // below belong to the two requests after it.
    hand_subtitles_to_player(*bench.shared, request("a", 15));
    ASSERT_TRUE(bench.settle());
    testing::internal::CaptureStderr();
    // Five places are left, so b0 to b4 get in and three of the eight are left out. The request
    // after it finds no place at all.
    hand_subtitles_to_player(*bench.shared, request("b", 8));
    hand_subtitles_to_player(*bench.shared, request("c", 3));
    ASSERT_TRUE(bench.settle());
    std::string said = testing::internal::GetCapturedStderr();
    auto names = added_names(bench.actions(1));
    ASSERT_EQ(names.size(), 20u);
    EXPECT_EQ(names[14], "a14");
    EXPECT_EQ(names[15], "b0");
    EXPECT_EQ(names.back(), "b4");
    EXPECT_EQ(said, "TideLoom: subtitles: 3 of 8 tracks left out: a stream takes at most 20 tracks and 16 MiB of them\n"
                    "TideLoom: subtitles: 3 of 3 tracks left out: a stream takes at most 20 tracks and 16 MiB of them\n");

    // The next stream starts with the whole allowance again.
    ASSERT_TRUE(bench.play(clip("next")));
    bench.first_picture();
    // Both streams run in the same instance and share its journal, so the adds of the first are
    // taken off.
    std::size_t before = count_prefixed(bench.actions(1), "command sub-add");
    hand_subtitles_to_player(*bench.shared, request("d", 20));
    ASSERT_TRUE(bench.settle());
    EXPECT_EQ(count_prefixed(bench.actions(1), "command sub-add"), before + 20);
}

TEST(Playback, AStreamTakesAtMostSixteenMebibytesOfSubtitleTextAcrossItsRequests)
{
    // Four files of 4 MiB fill it; a request waiting for the first picture and replaced by the next
    // one does not count.
    PlayerBench bench;
    bench.shared->fetch_subtitle = body_by_name;
    ASSERT_TRUE(bench.play(clip()));
    // These two would be 8 MiB. If they still counted after being replaced, the next request's 12
    // MiB would go over the 16 and a track would be missing.
    hand_subtitles_to_player(*bench.shared, { { named("big-replaced"), named("big-replaced-2") }, false });
    hand_subtitles_to_player(*bench.shared, { { named("big1"), named("big2"), named("big3") }, false });
    ASSERT_TRUE(bench.settle());
    bench.first_picture();
    testing::internal::CaptureStderr();
    // With 12 MiB used, big4 fills the allowance to exactly 16 MiB and still gets in. Nothing is
    // left for the other two, not even the few bytes of "small".
    hand_subtitles_to_player(*bench.shared, { { named("big4"), named("big5"), named("small") }, false });
    ASSERT_TRUE(bench.settle());
    // A later request is refused as well: the allowance belongs to the stream and does not start
    // again with each request.
    hand_subtitles_to_player(*bench.shared, { { named("tiny") }, false });
    ASSERT_TRUE(bench.settle());
    std::string said = testing::internal::GetCapturedStderr();
    // big1 to big4. The replaced pair was dropped before the first picture and adds nothing.
    EXPECT_EQ(count_prefixed(bench.actions(1), "command sub-add"), 4u);
    EXPECT_EQ(said, "TideLoom: subtitles: 2 of 3 tracks left out: a stream takes at most 20 tracks and 16 MiB of them\n"
                    "TideLoom: subtitles: 1 of 1 tracks left out: a stream takes at most 20 tracks and 16 MiB of them\n");
}

// A server that holds the file: the fetch waits until it is no longer wanted.
TEST(Playback, ANewStreamCancelsTheFetchOfTheOldOnesSubtitles)
{
    PlayerBench bench;
    std::promise<void> fetching;
    std::promise<std::string> outcome;
    bench.shared->fetch_subtitle = [&](std::string const&, std::function<bool()> const& cancelled) -> Result<std::string> {
        // A promise can be set once, so the test hands over a single track and this body runs
        // once.
        fetching.set_value();
        // Measured by the real clock, not the bench's. If the fetch is not cancelled, it ends
        // after five seconds with "still wanted" and the test fails instead of hanging.
        auto give_up = std::chrono::steady_clock::now() + 5s;
        while (!cancelled() && std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(1ms);
        outcome.set_value(cancelled() ? "cancelled" : "still wanted");
        // Gives a proper WebVTT body even when cancelled, so the last check shows that a late
        // result is thrown away and not merely that the fetch failed.
        return std::string("WEBVTT");
    };
    auto cancelled = outcome.get_future();
    ASSERT_TRUE(bench.play(clip("old")));
    bench.first_picture();
    hand_subtitles_to_player(*bench.shared, { { { "https://player.tideloom.tv/old.vtt", "en", "English" } }, true });
    // The new stream may start only once the fetch is running; otherwise the request could be
    // dropped before there was a fetch to cancel.
    ASSERT_EQ(fetching.get_future().wait_for(5s), std::future_status::ready);

    ASSERT_TRUE(bench.play(clip("new")));
    ASSERT_EQ(cancelled.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(cancelled.get(), "cancelled");
    bench.first_picture();
    EXPECT_EQ(count_prefixed(bench.actions(1), "command sub-add"), 0u) << "nothing of the old stream's subtitles";
}

TEST(Playback, ANewRequestDropsWaitingSubtitles)
{
    PlayerBench bench;
    ASSERT_TRUE(bench.play(clip()));
    hand_subtitles_to_player(*bench.shared, { { { "https://player.tideloom.tv/a.vtt", "en", "English" } }, true });
    // Comes before any picture, so a.vtt is still waiting and belongs to the stream being
    // replaced.
    ASSERT_TRUE(bench.play(clip("next")));
    bench.first_picture();
    // The first picture is that of the next clip; subtitles carried over would show up here as an
    // add.
    EXPECT_EQ(count_prefixed(bench.actions(1), "command sub-add"), 0u);
}

}
}
