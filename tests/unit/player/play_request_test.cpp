/*
 * Checks how a play request sent as JSON is read and then put into the form the player works with.
 * Reading judges the JSON alone: its shape, field types and repeated names. Normalising follows,
 * on requests the tests fill by hand: it refuses a bad link but repairs a bad kind, position or
 * text. The last tests call the text and title helpers directly.
 */
#include "player/play_request.h"

#include "../support/read_json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tideloom {
namespace {

Result<PlayRequest> read_play(std::string_view json) { return test::read_json(json, read_play_request); }

TEST(PlayRequest, ReadsTheObjectAndTheArrayForm)
{
    // The unknown name "extra" must not make the read fail.
    auto object = read_play(R"({"url":"https://a.example/x","kind":"live","title":"T","key":"k","position":12,"mini":true,"start_mini":true,"extra":1})");
    ASSERT_TRUE(object) << object.error();
    EXPECT_EQ(object->url, "https://a.example/x");
    EXPECT_EQ(object->kind_text, "live");
    EXPECT_EQ(object->position, 12);
    EXPECT_TRUE(object->starts_small());

    // An array has no names, so place decides: the third entry is the kind, the fifth the
    // subtitle, the eighth the position. Of the three flags at the end, the one false must land in
    // start_mini.
    auto array = read_play(R"(["https://a.example/x","video/mp4","episode","T","S","k","p",12.5,3,true,false,true])");
    ASSERT_TRUE(array) << array.error();
    EXPECT_EQ(array->kind_text, "episode");
    EXPECT_EQ(array->subtitle, "S");
    EXPECT_EQ(array->position, 12.5);
    EXPECT_TRUE(array->zap);
    EXPECT_TRUE(array->mini);
    EXPECT_FALSE(array->start_mini);
}

TEST(PlayRequest, RefusesDuplicateAndWronglyTypedFields)
{
    // A repeated name is refused instead of letting one of the two win, and neither text nor 1 is
    // converted to the type the field wants.
    EXPECT_FALSE(read_play(R"({"url":"https://a.example/x","url":"https://b.example/y"})"));
    EXPECT_FALSE(read_play(R"({"url":"https://a.example/x","position":"12"})"));
    EXPECT_FALSE(read_play(R"({"mini":1})"));
}

TEST(PlayRequest, AcceptsOnlyHttpAndHttpsLinksWithAHost)
{
    struct Case {
        char const* url;
        char const* expected; // nullptr: refused
    };
    // Outer white space goes, Unicode spaces included, while a space inside becomes %20. Scheme
    // and host are lowered and http's default port 80 is dropped.
    Case const cases[] = {
        { "  https://media.example/a b.mp4 \n", "https://media.example/a%20b.mp4" },
        { "HTTP://Media.Example:80/x", "http://media.example/x" },
        { "\u3000https://media.example/x\u2003", "https://media.example/x" },
        { "ftp://media.example/x", nullptr },
        { "https://", nullptr },
        { "https://:443/x", nullptr },
        { "file:///etc/passwd", nullptr },
        { "not a link", nullptr },
        { "", nullptr },
        { "javascript:alert(1)", nullptr },
    };
    for (auto const& c : cases) {
        PlayRequest request;
        request.url = c.url;
        auto normalised = normalise_request(request);
        if (c.expected) {
            ASSERT_TRUE(normalised) << c.url;
            EXPECT_EQ(normalised->url, c.expected);
        } else {
            ASSERT_FALSE(normalised) << c.url;
            EXPECT_EQ(normalised.error(), "unsupported media link");
        }
    }
}

TEST(PlayRequest, NormalisesKindTextsAndPosition)
{
    struct Case {
        char const* kind;
        char const* expected;
    };
    for (auto const& c : { Case { "live", "live" }, Case { "replay", "replay" }, Case { "episode", "episode" },
             Case { "LIVE", "movies" }, Case { "", "movies" }, Case { "vod", "movies" } }) {
        PlayRequest request;
        request.url = "https://media.example/x";
        request.kind_text = c.kind;
        EXPECT_EQ(kind_name(normalise_request(request)->kind), c.expected) << c.kind;
    }

    // NaN and infinity need a check of their own: a test for less than zero lets both through.
    for (double position : { -5.0, std::nan(""), std::numeric_limits<double>::infinity() }) {
        PlayRequest request;
        request.url = "https://media.example/x";
        request.position = position;
        EXPECT_EQ(normalise_request(request)->position, 0) << position;
    }

    PlayRequest request;
    request.url = "https://media.example/x";
    request.title = "Line\nbreak\u0085and\ttab";
    request.key = std::string(400, 'k');
    auto normalised = normalise_request(request);
    EXPECT_EQ(normalised->title, "Linebreakandtab");
    EXPECT_EQ(normalised->key.size(), 300u);
}

TEST(PlayRequest, CleanTextCountsCharactersNotBytes)
{
    std::string accented;
    for (int i = 0; i < 400; ++i)
        accented += "\u00E9"; // two bytes each
    auto cleaned = clean_text(accented);
    // 300 characters of two bytes each stay, so 600 bytes; a cut at 300 bytes would leave 150
    // characters.
    EXPECT_EQ(cleaned.size(), 600u);
    // The literal is split because \x takes in every hex digit after it, so \x7Fb would swallow
    // the b. U+009F, the last control character of its block, goes; U+00A0 right after it stays.
    EXPECT_EQ(clean_text("a\x7F" "b\u009Fc"), "abc");
    EXPECT_EQ(clean_text("\u00A0keeps no-break space"), "\u00A0keeps no-break space");
}

TEST(PlayRequest, MediaTitleJoinsTitleAndSubtitle)
{
    PlayRequest request;
    EXPECT_EQ(media_title(request), "");
    request.title = "Show";
    EXPECT_EQ(media_title(request), "Show");
    request.subtitle = "Episode 2";
    EXPECT_EQ(media_title(request), "Show \u00B7 Episode 2");
    request.title.clear();
    EXPECT_EQ(media_title(request), "Episode 2");
}

}
}
