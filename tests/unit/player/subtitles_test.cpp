#include "player/subtitles.h"

#include "../support/read_json.h"

#include <gtest/gtest.h>

namespace tideloom {
namespace {

constexpr char const* origin = "https://player.tideloom.tv";

Result<SubtitleRequest> read_tracks(std::string_view json) { return test::read_json(json, read_subtitle_request); }

TEST(Subtitles, ReadsObjectsAndArrays)
{
    auto object = read_tracks(R"({"tracks":[{"url":"u1","language":"en","label":"English"},["u2","hu"]],"automatic":true})");
    ASSERT_TRUE(object) << object.error();
    ASSERT_EQ(object->tracks.size(), 2u);
    EXPECT_EQ(object->tracks[1].url, "u2");
    EXPECT_EQ(object->tracks[1].language, "hu");
    EXPECT_EQ(object->tracks[1].label, "");
    EXPECT_TRUE(object->automatic);

    auto array = read_tracks(R"([[{"url":"u1"}]])");
    ASSERT_TRUE(array) << array.error();
    EXPECT_FALSE(array->automatic);
    EXPECT_TRUE(read_tracks(R"({})"));
}

TEST(Subtitles, RefusesATrackWithoutUrlAndDuplicateFields)
{
    for (char const* json : { R"({"tracks":[{"language":"en"}]})", R"({"tracks":[{"url":"a","url":"b"}]})",
             R"({"automatic":true,"automatic":false})", R"({"tracks":{}})", R"({"tracks":[{"url":1}]})" })
        EXPECT_FALSE(read_tracks(json)) << json;
}

TEST(Subtitles, KeepsTracksOfThePlayersOriginOnly)
{
    SubtitleRequest request;
    request.automatic = true;
    request.tracks = {
        { "https://elsewhere.example/a.vtt", "en", "Other" },
        { "https://player.tideloom.tv:443/b.vtt", "hu", "Magyar\n" },
        { "http://player.tideloom.tv/c.vtt", "", "" },
        { "not a url", "", "" },
        { "https://player.tideloom.tv/d.vtt", "de\u0007", std::string(350, 'x') },
    };
    auto kept = filter_subtitles(request, origin);
    ASSERT_EQ(kept.tracks.size(), 2u);
    EXPECT_EQ(kept.tracks[0].url, "https://player.tideloom.tv:443/b.vtt");
    EXPECT_EQ(kept.tracks[0].label, "Magyar");
    EXPECT_EQ(kept.tracks[1].language, "de");
    EXPECT_EQ(kept.tracks[1].label.size(), 300u);
    EXPECT_TRUE(kept.automatic);
}

TEST(Subtitles, KeepsAtMostTwentyTracks)
{
    SubtitleRequest request;
    for (int i = 0; i < 25; ++i)
        request.tracks.push_back({ "https://player.tideloom.tv/" + std::to_string(i) + ".vtt", "", "" });
    auto kept = filter_subtitles(request, origin);
    ASSERT_EQ(kept.tracks.size(), 20u);
    EXPECT_EQ(kept.tracks.back().url, "https://player.tideloom.tv/19.vtt");
}

}
}
