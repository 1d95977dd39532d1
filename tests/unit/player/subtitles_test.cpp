/*
 * Checks the two steps a subtitle request goes through. read_subtitle_request turns the page's
 * JSON into a SubtitleRequest or an error, and filter_subtitles then reduces that request to the
 * tracks on the given origin, with addresses normalised, text cleaned and the number limited. The
 * reader accepts any string as a URL, so the origin is judged in the second step alone.
 */
#include "player/subtitles.h"

#include "../support/read_json.h"

#include <gtest/gtest.h>

namespace tideloom {
namespace {

constexpr char const* subtitle_origin = "https://player.tideloom.tv";

Result<SubtitleRequest> read_tracks(std::string_view json) { return test::read_json(json, read_subtitle_request); }

TEST(Subtitles, ReadsObjectsAndArrays)
{
    // Mixes both spellings of a track: an object with named fields and an array read by position,
    // url first and then language. The label missing from the short array stays empty.
    auto object = read_tracks(R"({"tracks":[{"url":"u1","language":"en","label":"English"},["u2","hu"]],"automatic":true})");
    ASSERT_TRUE(object) << object.error();
    ASSERT_EQ(object->tracks.size(), 2u);
    EXPECT_EQ(object->tracks[1].url, "u2");
    EXPECT_EQ(object->tracks[1].language, "hu");
    EXPECT_EQ(object->tracks[1].label, "");
    EXPECT_TRUE(object->automatic);

    // The outer array is the request itself, read by position: its first element is the list of
    // tracks, and the missing second one leaves automatic false.
    auto array = read_tracks(R"([[{"url":"u1"}]])");
    ASSERT_TRUE(array) << array.error();
    EXPECT_FALSE(array->automatic);
    EXPECT_TRUE(read_tracks(R"({})"));
}

TEST(Subtitles, RefusesATrackWithoutUrlAndDuplicateFields)
{
    // A repeated field is refused in a track and in the request alike, even where both values
    // could be read, so neither value silently wins.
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
    // The second and fifth tracks remain, in their order. The others fall out for a foreign host,
    // for http instead of https, and for not parsing as a URL.
    auto kept = filter_subtitles(request, subtitle_origin);
    ASSERT_EQ(kept.tracks.size(), 2u);
    // 443 is the default port of https, so the URL parser's serialisation leaves it out.
    EXPECT_EQ(kept.tracks[0].url, "https://player.tideloom.tv/b.vtt");
    EXPECT_EQ(kept.tracks[0].label, "Magyar");
    // The control character U+0007 is removed, not the track; likewise the 350-character label
    // below is cut to 300.
    EXPECT_EQ(kept.tracks[1].language, "de");
    EXPECT_EQ(kept.tracks[1].label.size(), 300u);
    EXPECT_TRUE(kept.automatic);
}

// Addresses that one reader could take for the player's origin and another for somewhere else: a track
// is kept only when the URL parser puts it on the player's origin, and what is kept (and then fetched) is
// the parser's serialisation, which every other reader takes for the same place.
TEST(Subtitles, AKeptTrackCarriesTheAddressAsTheUrlParserReadsIt)
{
    struct Case {
        char const* url;
        char const* kept; // empty: left out
    };
    // A backslash counts as a slash in an https URL, so in the first row the host ends before it
    // and the @ belongs to the path, while in the fourth the host is the foreign one. In the row
    // with two @ signs the last one ends the user part and the first becomes %40. 0x7f.1 and 127.1
    // are both spellings of 127.0.0.1.
    Case const cases[] = {
        { "https://player.tideloom.tv\\@elsewhere.example.test/x.vtt", "https://player.tideloom.tv/@elsewhere.example.test/x.vtt" },
        { "https:\\\\player.tideloom.tv\\x.vtt", "https://player.tideloom.tv/x.vtt" },
        { "https://player.tideloom.tv@elsewhere.example.test/x.vtt", "" },
        { "https://elsewhere.example.test\\@player.tideloom.tv/x.vtt", "" },
        { "https://a@b@player.tideloom.tv/x.vtt", "https://a%40b@player.tideloom.tv/x.vtt" },
        { "https://player.tide\tloom.tv/x\n.vtt\r", "https://player.tideloom.tv/x.vtt" },
        { " https://player.tideloom.tv/x.vtt\n", "https://player.tideloom.tv/x.vtt" },
        { "https://%70layer.tideloom.tv/x.vtt", "https://player.tideloom.tv/x.vtt" },
        { "https://PLAYER.TideLoom.TV/x.vtt", "https://player.tideloom.tv/x.vtt" },
        { "https://player\u3002tideloom\uFF0Etv/x.vtt", "https://player.tideloom.tv/x.vtt" }, // IDNA maps the full stops
        { "https://player.tideloom.tv./x.vtt", "" },  // a trailing dot is a host of its own
        { "https://player.tideloom.tv:0443/x.vtt", "https://player.tideloom.tv/x.vtt" },
        { "https://player.tideloom.tv:8443/x.vtt", "" },
        { "https://0x7f.1/x.vtt", "" },
        { "https://127.1/x.vtt", "" },
        { "https://player.tideloom.tv/a/%2e%2E/x.vtt", "https://player.tideloom.tv/x.vtt" },
    };
    for (auto const& row : cases) {
        SCOPED_TRACE(row.url);
        auto kept = filter_subtitles({ { { row.url, "en", "English" } }, false }, subtitle_origin);
        // An empty string starts with its terminating NUL, so this picks the rows whose track must
        // be left out.
        if (!*row.kept) {
            EXPECT_TRUE(kept.tracks.empty());
            continue;
        }
        ASSERT_EQ(kept.tracks.size(), 1u);
        EXPECT_EQ(kept.tracks[0].url, row.kept);
    }
}

TEST(Subtitles, KeepsAtMostTwentyTracks)
{
    SubtitleRequest request;
    for (int i = 0; i < 25; ++i)
        request.tracks.push_back({ "https://player.tideloom.tv/" + std::to_string(i) + ".vtt", "", "" });
    // Of the tracks 0 to 24 the first twenty stay, so the last one kept is 19; the excess is
    // dropped without refusing the request.
    auto kept = filter_subtitles(request, subtitle_origin);
    ASSERT_EQ(kept.tracks.size(), 20u);
    EXPECT_EQ(kept.tracks.back().url, "https://player.tideloom.tv/19.vtt");
}

}
}
