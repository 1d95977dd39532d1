// Make-before-break zaps: a live channel asked for while a live channel fills the window opens in the
// spare, on the other video surface, hidden and silent, while the one on screen plays on; at its first
// picture one UI task swaps the surfaces, the old one falls silent and ends, and only then is the new
// one heard. A failed zap keeps the old picture until it gives the stream back to the page.

#include "../support/player_bench.h"

#include "player/spare_player.h"

#include <algorithm>

namespace tideloom {
namespace {

using namespace std::chrono_literals;
using test::count_prefixed;
using test::live_channel;
using test::PlayerBench;

using Lines = std::vector<std::string>;

nlohmann::json second_channel()
{
    auto request = live_channel();
    request["url"] = "https://media.example/live/two.m3u8";
    request["key"] = "ch-2";
    request["title"] = "Two";
    return request;
}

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
void watch_first_channel(PlayerBench& bench)
{
    ASSERT_TRUE(bench.play(live_channel()));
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
    EXPECT_EQ(count_prefixed(old, "command loadfile"), 1u);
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

}
}
