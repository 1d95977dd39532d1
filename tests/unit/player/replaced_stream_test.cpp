// A new request (or a retry) replaces the stream in the open player while mpv still has news of the
// old one: its end, its failure, a picture. mpv reports those after the new load began; they must not
// end, fail or time the new load. Events are held in the fake's queue to put them exactly there.

#include "../support/player_bench.h"

#include "player/end_playback.h"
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

std::size_t scripts_with(PlayerBench& bench, std::string_view event)
{
    auto scripts = bench.scripts();
    return static_cast<std::size_t>(std::count_if(scripts.begin(), scripts.end(),
        [&](std::string const& script) { return script.find(event) != std::string::npos; }));
}

// Events are handled in order: once the page hears this wheel, every event queued before it is done.
void settle(PlayerBench& bench)
{
    auto heard = scripts_with(bench, "'tideloom-native-wheel'");
    bench.libmpv.push_client_message(1, { "tideloom", "wheel", "0" });
    bench.wait([&] { return scripts_with(bench, "'tideloom-native-wheel'") > heard; }, "events handled");
}

nlohmann::json keyed(nlohmann::json request, std::string key)
{
    request["key"] = std::move(key);
    return request;
}

TEST(Playback, TheEndOfAReplacedStreamLeavesTheNewLoadPlaying)
{
    struct Case {
        char const* name;
        nlohmann::json request;
        bool pictures;
        int reason;
        int error;
    };
    Case const cases[] = {
        { "an episode played to its end", clip(), true, MPV_END_FILE_REASON_EOF, 0 },
        { "a clip that ended before any picture", clip(), false, MPV_END_FILE_REASON_EOF, 0 },
        { "a live channel that ended", live_channel(), true, MPV_END_FILE_REASON_EOF, 0 },
        { "a channel that could not be loaded", live_channel(), false, MPV_END_FILE_REASON_ERROR, MPV_ERROR_LOADING_FAILED },
        { "a film that broke while playing", clip(), true, MPV_END_FILE_REASON_ERROR, MPV_ERROR_UNKNOWN_FORMAT },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        PlayerBench bench;
        ASSERT_TRUE(bench.play(keyed(c.request, "old")));
        if (c.pictures)
            bench.first_picture();

        // The old stream ends just as the page plays the next one; the owner thread sees it afterwards.
        bench.libmpv.hold_events(1, true);
        bench.libmpv.push_end_file(1, c.reason, c.error);
        testing::internal::CaptureStderr();
        ASSERT_TRUE(bench.play(keyed(c.request, "new")));
        bench.libmpv.hold_events(1, false);
        settle(bench);

        auto player = bench.snapshot();
        ASSERT_TRUE(player);
        EXPECT_EQ(player->request.key, "new");
        EXPECT_EQ(player->load_id, 2u);
        EXPECT_EQ(player->retries, 0u);
        EXPECT_EQ(scripts_with(bench, "'tideloom-native-closed'"), 0u);
        bench.advance(10s); // a retry would have reloaded by now
        EXPECT_EQ(count_prefixed(bench.actions(1), "command loadfile"), 2u);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

        // The new stream plays on, and its own end still ends it.
        player.reset();
        bench.first_picture();
        bench.libmpv.push_end_file(1, MPV_END_FILE_REASON_ERROR, MPV_ERROR_LOADING_FAILED);
        ASSERT_TRUE(bench.wait([&] { return bench.snapshot()->retries == 1; }, "the new stream's failure counted"));
    }
}

TEST(Playback, AfterAReplaceTheCurrentStreamsOwnEndStillEndsIt)
{
    PlayerBench bench;
    ASSERT_TRUE(bench.play(keyed(clip(), "old")));
    bench.first_picture();
    bench.libmpv.set_property_double("duration", 1320);
    // mpv stops the old entry for the new one and says so; a stop is nobody's failure.
    ASSERT_TRUE(bench.play(keyed(clip(), "new")));
    bench.first_picture();
    settle(bench);
    EXPECT_EQ(bench.snapshot()->retries, 0u);

    bench.libmpv.push_end_file(1, MPV_END_FILE_REASON_EOF);
    EXPECT_EQ(bench.script(2), "window.dispatchEvent(new CustomEvent('tideloom-native-closed',{detail:"
        + std::string(R"({"key":"new","position":1320,"duration":1320,"ended":true,"error":"","mini":false})") + "}))");
    EXPECT_FALSE(bench.player());
}

TEST(Playback, APictureOfAReplacedStreamIsNotTheNewStreamsFirst)
{
    PlayerBench bench;
    ASSERT_TRUE(bench.play(keyed(clip(), "old")));
    bench.first_picture();

    // The old stream restarts after a seek just before the page plays the next one.
    bench.libmpv.hold_events(1, true);
    bench.libmpv.push_event(1, MPV_EVENT_PLAYBACK_RESTART);
    ASSERT_TRUE(bench.play(keyed(clip(), "new")));
    hand_subtitles_to_player(*bench.shared, { { { "https://player.tideloom.tv/new.vtt", "en", "English" } }, true });
    bench.libmpv.hold_events(1, false);
    settle(bench);

    EXPECT_FALSE(bench.snapshot()->first_picture);
    EXPECT_EQ(count_prefixed(bench.actions(1), "command sub-add"), 0u);
    auto lines = bench.timing_lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](auto const& l) { return l.starts_with("native_zap_picture_ms "); }), 0);
    // Still without a picture of its own, the new stream is watched for one.
    bench.advance(first_picture_limit);
    EXPECT_EQ(bench.snapshot()->retries, 1u);

    bench.advance(1s);
    bench.first_picture();
    EXPECT_EQ(count_prefixed(bench.actions(1), "command sub-add"), 1u);
    lines = bench.timing_lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](auto const& l) { return l.starts_with("native_zap_picture_ms "); }), 1);
}

// The watchdog gave up on a load that is still trying; while its retry waits, mpv's own failure of that
// load arrives. It is the same failure, not a second one that would use up the budget.
TEST(Playback, ALoadThatFailsAgainWhileItsRetryWaitsIsCountedOnce)
{
    PlayerBench bench;
    ASSERT_TRUE(bench.play(clip()));
    ASSERT_TRUE(bench.libmpv.wait_for(1, "command loadfile"));
    bench.advance(first_picture_limit);
    ASSERT_EQ(bench.snapshot()->retries, 1u);
    bench.libmpv.push_end_file(1, MPV_END_FILE_REASON_ERROR, MPV_ERROR_LOADING_FAILED);
    settle(bench);
    ASSERT_TRUE(bench.player());
    EXPECT_EQ(bench.snapshot()->retries, 1u);

    bench.advance(1s);
    EXPECT_EQ(count_prefixed(bench.actions(1), "command loadfile"), 2u);
    testing::internal::CaptureStderr();
    bench.libmpv.push_end_file(1, MPV_END_FILE_REASON_ERROR, MPV_ERROR_LOADING_FAILED);
    EXPECT_NE(bench.script(2).find(R"("error":"network")"), std::string::npos);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "TideLoom: native playback failed (network); the page plays it instead.\n");
}

// A link to a playlist file: mpv replaces its entry with the entries the file held and plays those.
TEST(Playback, ThePlaylistALinkHeldCarriesItsEnd)
{
    PlayerBench bench;
    ASSERT_TRUE(bench.play(clip()));
    ASSERT_TRUE(bench.libmpv.wait_for(1, "command loadfile"));
    auto link = bench.libmpv.playlist_entry(1);
    bench.libmpv.push_end_file_of(1, link, MPV_END_FILE_REASON_REDIRECT, 0, link + 1, 2);
    bench.libmpv.push_start_file(1, link + 1);
    bench.first_picture();
    bench.libmpv.push_end_file_of(1, link + 1, MPV_END_FILE_REASON_EOF);
    EXPECT_NE(bench.script().find(R"("ended":true)"), std::string::npos);
}

// Should mpv ever not name the entry it loaded, every event counts for the current load, as it did
// before entries were told apart.
TEST(Playback, WithoutAnEntryFromMpvEveryEndCounts)
{
    PlayerBench bench;
    bench.libmpv.set_property_error("playlist/0/id", MPV_ERROR_PROPERTY_UNAVAILABLE);
    ASSERT_TRUE(bench.play(clip()));
    bench.first_picture();
    bench.libmpv.push_end_file_of(1, 42, MPV_END_FILE_REASON_EOF);
    EXPECT_NE(bench.script().find(R"("ended":true)"), std::string::npos);
}

}
}
