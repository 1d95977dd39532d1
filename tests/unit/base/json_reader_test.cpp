/*
 * Checks the strict JSON parser and the record reader built on it. The parser tests pin down the
 * accepted texts, the exact error with its position, and how repeated keys are kept. For the
 * reader, each sample struct has a read function that names its fields; parse_record parses a text
 * and fills the struct through that function, while read_record starts from a value already
 * parsed. The order of calls in a read function matters, because a record may also be written as
 * an array whose elements are matched by position.
 */
#include "base/json_reader.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tideloom {
namespace {

using namespace std::string_literals;

// Records shaped like the ones the program reads from the page and from the update manifest.

struct Play {
    std::string url, mime, kind, title, subtitle, key, poster;
    double position { 0 };
    double position_at { 0 };
    bool zap { false };
    bool replace { false };
    bool mini { false };
    bool start_mini { false };
};

// Call order gives the place in the array form: url is element 0, mime 1 and kind 2, which is why
// ["a", "b", 3] is refused with an error about kind. Moving a line changes the meaning of existing
// arrays.
void read_play(RecordReader& reader, Play& play)
{
    reader.string("url", play.url);
    reader.string("mime", play.mime);
    reader.string("kind", play.kind);
    reader.string("title", play.title);
    reader.string("subtitle", play.subtitle);
    reader.string("key", play.key);
    reader.string("poster", play.poster);
    reader.number("position", play.position);
    reader.number("position_at", play.position_at);
    reader.boolean("zap", play.zap);
    reader.boolean("replace", play.replace);
    reader.boolean("mini", play.mini);
    reader.boolean("start_mini", play.start_mini);
}

struct Rect {
    double x { 0 }, y { 0 }, width { 0 }, height { 0 };
    bool visible { false };
    // A rect that gives no scale keeps 1, not 0.
    double scale { 1 };
};

// The six fields read here are also the upper limit for the array form, so seven elements give
// "expected at most 6, got 7".
void read_rect(RecordReader& reader, Rect& rect)
{
    reader.number("x", rect.x);
    reader.number("y", rect.y);
    reader.number("width", rect.width);
    reader.number("height", rect.height);
    reader.boolean("visible", rect.visible);
    reader.number("scale", rect.scale);
}

struct Track {
    std::string url, language, label;
};

void read_track(RecordReader& reader, Track& track)
{
    // The only required field of a track. As no minimum length is set here, an empty array is
    // reported as a missing url rather than as too few elements.
    reader.string("url", track.url, Presence::Required);
    reader.string("language", track.language);
    reader.string("label", track.label);
}

struct Subtitles {
    std::vector<Track> tracks;
    bool automatic { false };
};

void read_subtitles(RecordReader& reader, Subtitles& subtitles)
{
    // Each element goes through read_track on its own, so object and array forms may be mixed in
    // one list. Errors carry the zero-based index, as in `tracks[1].url`.
    reader.records("tracks", subtitles.tracks, read_track);
    reader.boolean("automatic", subtitles.automatic);
}

struct Entry {
    std::string version, url, sha256;
    // Optional so that a size that is absent or null stays distinct from a size of 0.
    std::optional<std::uint64_t> bytes;
};

void read_entry(RecordReader& reader, Entry& entry)
{
    // Applies to the array form only: ["1.2.0", "u"] is refused for having 2 elements, while an
    // object without url is refused for the missing field. The minimum is 3 because bytes, the
    // fourth field, may be left out.
    reader.require_array_elements(3);
    reader.string("version", entry.version, Presence::Required);
    reader.string("url", entry.url, Presence::Required);
    reader.string("sha256", entry.sha256, Presence::Required);
    reader.unsigned_integer("bytes", entry.bytes);
}

struct Manifest {
    std::optional<Entry> windows;
};

void read_manifest(RecordReader& reader, Manifest& manifest)
{
    // Makes the two forms differ: {} is a valid manifest without an entry, but [] is refused, and
    // an array has to say [null] instead.
    reader.require_array_elements(1);
    reader.record("windows", manifest.windows, read_entry);
}

// ---- Strict parsing ----

struct RefusedText {
    std::string text;
    std::string error;
};

// Lines and columns count from 1. Grammar errors point at the start of the unexpected token, even
// for a string with an escaped quote inside. An invalid literal is reported at the character that
// breaks it: in "[tru]" that is the closing bracket, column 5. In "[01]" the 0 is already a
// complete number, so the 1 at column 3 is the unexpected one.
TEST(ParseJsonStrict, RefusesWhatJsonDoesNotAllowWithAPosition)
{
    // In the last row the brackets inside the string do not count and the closed object gives its
    // level back, so one level is open after 12 characters. The 128th bracket of the run would be
    // level 129, at column 12 + 128 = 140. The rows with a NUL need the s suffix, since a plain C
    // string would be cut there.
    RefusedText const cases[] = {
        { "", "expected a value, found end of input at line 1 column 1" },
        { "  \n ", "expected a value, found end of input at line 2 column 2" },
        { "{} {}", "expected end of input, found '{' at line 1 column 4" },
        { "[1] 2", "expected end of input, found a number at line 1 column 5" },
        { "\xEF\xBB\xBF{}", "unexpected byte order mark at line 1 column 1" },
        { "[1,]", "expected a value, found ']' at line 1 column 4" },
        { "{\"a\":1,}", "expected an object key, found '}' at line 1 column 8" },
        { "[1 2]", "expected ',' or ']', found a number at line 1 column 4" },
        { "{\"a\":1 \"b\":2}", "expected ',' or '}', found a string at line 1 column 8" },
        { "{\"a\" 1}", "expected ':', found a number at line 1 column 6" },
        { "{} // note", "invalid literal at line 1 column 4" },
        { "/* note */ {}", "invalid literal at line 1 column 1" },
        { "[tru]", "invalid literal at line 1 column 5" },
        { "[\"a\" \"b\\\"c\"]", "expected ',' or ']', found a string at line 1 column 6" },
        { "[1] false", "expected end of input, found false at line 1 column 5" },
        { "[true-12.5e+3]", "expected ',' or ']', found a number at line 1 column 6" },
        { "[\n\t'a']", "invalid literal at line 2 column 2" },
        { "[01]", "expected ',' or ']', found a number at line 1 column 3" },
        { "[1e400]", "number out of range at line 1 column 2" },
        { "\"\xFF\"", "invalid string: ill-formed UTF-8 byte at line 1 column 2" },
        { "\"\\uD800\"", "invalid string: surrogate U+D800..U+DBFF must be followed by U+DC00..U+DFFF at line 1 column 8" },
        { "{}\0"s, "unexpected NUL byte at line 1 column 3" },
        { "[\"a\0\"]"s, "unexpected NUL byte at line 1 column 4" },
        { std::string(129, '[') + std::string(129, ']'), "nested deeper than 128 levels at line 1 column 129" },
        { "[{\"a\":\"[{\"}," + std::string(200, '['), "nested deeper than 128 levels at line 1 column 140" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        Result<JsonDocument> parsed = parse_json_strict(c.text);
        // Has to stop the test, because error() below is meaningful only for a failed parse.
        ASSERT_FALSE(parsed.ok());
        EXPECT_EQ(parsed.error(), c.error);
    }
}

// The value at the top may be a plain string or number, not just an object or array. 128 nested
// arrays are still accepted, the exact counterpart of the refusal at 129 above.
TEST(ParseJsonStrict, AcceptsOneValueWithWhiteSpaceAround)
{
    std::string const cases[] = {
        " \t\r\n{\"a\": [1, -2, 3.5, \"\\u00e9\", true, null]} \r\n",
        "\"just a string\"",
        "0",
        std::string(128, '[') + std::string(128, ']'),
    };
    for (auto const& text : cases) {
        SCOPED_TRACE(text);
        EXPECT_TRUE(parse_json_strict(text).ok());
    }
}

// The first text fails just after a complete string, the second within an unquoted address.
// nlohmann's own messages quote the text last read, so passing them on would show the address.
TEST(ParseJsonStrict, ErrorNeverQuotesTheText)
{
    // Stream addresses must not reach logs through an error text.
    Result<JsonDocument> parsed = parse_json_strict("{\"url\": \"https://media.example/secret-token\" x}");
    ASSERT_FALSE(parsed.ok());
    EXPECT_EQ(parsed.error().find("secret"), std::string::npos) << parsed.error();
    parsed = parse_json_strict("{\"url\": https://media.example/secret-token}");
    ASSERT_FALSE(parsed.ok());
    EXPECT_EQ(parsed.error().find("secret"), std::string::npos) << parsed.error();
}

// The first value is kept whole, not merged with later ones, and the repeated name is noted on the
// object where it occurs. A record reader can then refuse the keys it cares about and ignore the
// rest.
TEST(ParseJsonStrict, KeyGivenTwiceKeepsFirstValueAndIsRemembered)
{
    Result<JsonDocument> parsed = parse_json_strict(
        R"({"a": {"inner": 1}, "b": {"k": 1, "k": 2, "k": 3}, "a": {"c": 1, "c": 2}, "c": [{"x": 1, "x": 2}]})");
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    // The tree lives on when the document moves.
    JsonDocument document = std::move(parsed.value());
    JsonValue root = document.root();

    EXPECT_EQ(root.duplicate_keys(), std::vector<std::string> { "a" });
    EXPECT_EQ(root.member("a")->json(), nlohmann::json::parse(R"({"inner": 1})"));
    EXPECT_TRUE(root.member("a")->duplicate_keys().empty()); // the "c" twice was in the dropped value
    // The key occurs three times but is listed once.
    EXPECT_EQ(root.member("b")->duplicate_keys(), std::vector<std::string> { "k" });
    EXPECT_EQ(root.member("b")->member("k")->json(), 1);
    EXPECT_TRUE(root.member("c")->element(0).has_duplicate_key("x"));
    // Only an object's own keys count: b contains a repeated key but is not itself repeated in the
    // root.
    EXPECT_FALSE(root.has_duplicate_key("b"));
    EXPECT_FALSE(root.member("missing").has_value());
}

// ---- Reading records ----

TEST(RecordReader, ReadsObjectFormIgnoringUnknownKeys)
{
    // "other" appears twice without harm, since read_play never asks for it; a repeated key that
    // is read, such as url, is refused.
    Result<Play> play = parse_record<Play>(
        R"({"url": "https://a.example/x.m3u8", "kind": "live", "position": 12, "position_at": 1.5,
            "mini": true, "extra": {"deep": [1, 2]}, "other": 1, "other": 2})",
        read_play);
    ASSERT_TRUE(play.ok()) << play.error();
    EXPECT_EQ(play->url, "https://a.example/x.m3u8");
    EXPECT_EQ(play->kind, "live");
    EXPECT_EQ(play->title, "");
    // A number written as an integer is accepted for a double field.
    EXPECT_EQ(play->position, 12.0);
    EXPECT_EQ(play->position_at, 1.5);
    EXPECT_TRUE(play->mini);
    EXPECT_FALSE(play->start_mini);
}

TEST(RecordReader, ArrayFormFillsFieldsInOrderAndDefaultsTheRest)
{
    // Three of the six elements are given, so they fill x, y and width, and the remaining fields
    // keep the defaults of the struct.
    Result<Rect> rect = parse_record<Rect>("[10, 20.5, 300]", read_rect);
    ASSERT_TRUE(rect.ok()) << rect.error();
    EXPECT_EQ(rect->x, 10);
    EXPECT_EQ(rect->y, 20.5);
    EXPECT_EQ(rect->width, 300);
    EXPECT_EQ(rect->height, 0);
    EXPECT_FALSE(rect->visible);
    EXPECT_EQ(rect->scale, 1);

    // The outer array is the Subtitles record itself: element 0 is the track list and element 1 is
    // automatic. Within the list, the first track is an array and the second an object.
    Result<Subtitles> subtitles = parse_record<Subtitles>(
        R"([[["https://a.example/de.vtt", "de", "Deutsch"], {"url": "https://a.example/en.vtt"}], true])",
        read_subtitles);
    ASSERT_TRUE(subtitles.ok()) << subtitles.error();
    ASSERT_EQ(subtitles->tracks.size(), 2u);
    EXPECT_EQ(subtitles->tracks[0].label, "Deutsch");
    EXPECT_EQ(subtitles->tracks[1].url, "https://a.example/en.vtt");
    EXPECT_EQ(subtitles->tracks[1].language, "");
    EXPECT_TRUE(subtitles->automatic);
}

TEST(RecordReader, NullableNestedRecordAndUnsignedInteger)
{
    struct Case {
        char const* text;
        std::optional<std::uint64_t> bytes; // meaningful when an entry is expected
        bool has_entry;
    };
    // A missing key and an explicit null both leave the entry, or its size, empty.
    // 18446744073709551615 is the largest unsigned 64-bit value and must arrive exactly, which a
    // detour through double would not allow. -0 is accepted as 0 despite its sign, whereas -1 is
    // refused further down.
    Case const cases[] = {
        { "{}", std::nullopt, false },
        { R"({"windows": null})", std::nullopt, false },
        { R"([null])", std::nullopt, false },
        { R"({"windows": {"version": "1.2.0", "url": "u", "sha256": "s"}})", std::nullopt, true },
        { R"({"windows": {"version": "1.2.0", "url": "u", "sha256": "s", "bytes": null}})", std::nullopt, true },
        { R"({"windows": {"version": "1.2.0", "url": "u", "sha256": "s", "bytes": 0}})", 0, true },
        { R"([["1.2.0", "u", "s", 18446744073709551615]])", UINT64_MAX, true },
        { R"({"windows": ["1.2.0", "u", "s", -0]})", 0, true },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        Result<Manifest> manifest = parse_record<Manifest>(c.text, read_manifest);
        ASSERT_TRUE(manifest.ok()) << manifest.error();
        // Stops the test on a mismatch, because the lines below dereference the optional entry.
        ASSERT_EQ(manifest->windows.has_value(), c.has_entry);
        if (c.has_entry) {
            EXPECT_EQ(manifest->windows->version, "1.2.0");
            EXPECT_EQ(manifest->windows->sha256, "s");
            // Compares two optionals, so an absent size does not pass for 0.
            EXPECT_EQ(manifest->windows->bytes, c.bytes);
        }
    }
}

// Lets a single table hold rows for four record types, with read_error choosing the matching read
// function at run time.
enum class Reads { Play, Rect, Subtitles, Manifest };

std::string read_error(Reads reads, std::string const& text)
{
    // Generic because each parse_record call returns a different Result type. A text that is
    // accepted by mistake yields wording that matches no expected error, so the row fails and
    // shows what happened.
    auto error_of = [&](auto result) { return result.ok() ? "<read without error>" : result.error(); };
    switch (reads) {
    case Reads::Play:
        return error_of(parse_record<Play>(text, read_play));
    case Reads::Rect:
        return error_of(parse_record<Rect>(text, read_rect));
    case Reads::Subtitles:
        return error_of(parse_record<Subtitles>(text, read_subtitles));
    case Reads::Manifest:
        return error_of(parse_record<Manifest>(text, read_manifest));
    }
    return {};
}

struct RefusedRecord {
    Reads reads;
    std::string text;
    std::string error;
};

TEST(RecordReader, RefusesWithAnErrorNamingTheField)
{
    // Shared by the rows for bytes, since a negative, fractional, too large or quoted value all
    // give the same message.
    char const* entry_type_error = "invalid type for `windows.bytes`: expected an unsigned 64-bit integer or null";
    // Inserts its argument as raw JSON, so "\"5\"" tests a string and "1.0" a number with a
    // fraction part.
    auto entry_with_bytes = [](std::string bytes) {
        return R"({"windows": {"version": "1", "url": "u", "sha256": "s", "bytes": )" + bytes + "}}";
    };
    // Nested fields are named by their dotted path, while errors about the root carry none. Which
    // missing field is named depends on the read function, not on the text: with sha256 given
    // before version, url is still reported. An integer must also be written as one, so 1.0 and
    // 1e3 are refused although their values are whole. The last rows show that syntax errors come
    // through parse_record with the parser's wording and position.
    RefusedRecord const cases[] = {
        // Keys given twice: declared ones are refused, at any level.
        { Reads::Play, R"({"url": "a", "title": "t", "url": "b"})", "duplicate field `url`" },
        { Reads::Manifest, R"({"windows": {"version": "1", "url": "u", "sha256": "s", "sha256": "t"}})",
            "duplicate field `windows.sha256`" },
        // Missing required fields: the first in declaration order is named.
        { Reads::Manifest, R"({"windows": {"bytes": 5}})", "missing field `windows.version`" },
        { Reads::Manifest, R"({"windows": {"sha256": "s", "version": "1"}})", "missing field `windows.url`" },
        { Reads::Subtitles, R"({"tracks": [{"url": "a"}, {"language": "de"}]})", "missing field `tracks[1].url`" },
        { Reads::Subtitles, R"({"tracks": [["a"], []]})", "missing field `tracks[1].url`" },
        // Wrong JSON types.
        { Reads::Play, R"({"position": "12"})", "invalid type for `position`: expected a number" },
        { Reads::Play, R"({"zap": "true"})", "invalid type for `zap`: expected a boolean" },
        { Reads::Play, R"({"url": null})", "invalid type for `url`: expected a string" },
        { Reads::Play, R"(["a", "b", 3])", "invalid type for `kind`: expected a string" },
        { Reads::Manifest, entry_with_bytes("-1"), entry_type_error },
        { Reads::Manifest, entry_with_bytes("1.5"), entry_type_error },
        { Reads::Manifest, entry_with_bytes("1.0"), entry_type_error },
        { Reads::Manifest, entry_with_bytes("1e3"), entry_type_error },
        { Reads::Manifest, entry_with_bytes("18446744073709551616"), entry_type_error },
        { Reads::Manifest, entry_with_bytes("\"5\""), entry_type_error },
        { Reads::Manifest, R"({"windows": "1.2.0"})",
            "invalid type for `windows`: expected an object, an array or null" },
        { Reads::Subtitles, R"({"tracks": {"url": "a"}})", "invalid type for `tracks`: expected an array" },
        { Reads::Subtitles, R"({"tracks": [{"url": "a"}, "b"]})",
            "invalid type for `tracks[1]`: expected an object or an array" },
        { Reads::Rect, "12", "expected an object or an array" },
        // Array form with the wrong number of elements.
        { Reads::Rect, "[1, 2, 3, 4, true, 1, 0]", "too many elements: expected at most 6, got 7" },
        { Reads::Subtitles, R"([[["a", "de", "Deutsch", "x"]]])",
            "too many elements in `tracks[0]`: expected at most 3, got 4" },
        { Reads::Manifest, "[]", "too few elements: expected at least 1, got 0" },
        { Reads::Manifest, R"([["1.2.0", "u"]])", "too few elements in `windows`: expected at least 3, got 2" },
        { Reads::Manifest, R"([["1.2.0", "u", "s"], 1])", "too many elements: expected at most 1, got 2" },
        // The text itself must be strict JSON.
        { Reads::Rect, "{} {}", "expected end of input, found '{' at line 1 column 4" },
        { Reads::Rect, "\xEF\xBB\xBF{}", "unexpected byte order mark at line 1 column 1" },
        { Reads::Rect, R"({"x": 1,})", "expected an object key, found '}' at line 1 column 9" },
        { Reads::Rect, "[1, 2] // rect", "invalid literal at line 1 column 8" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        // The whole message is compared, so any change to the wording has to be made here too.
        EXPECT_EQ(read_error(c.reads, c.text), c.error);
    }
}

TEST(RecordReader, ReadsArgumentInsideALargerDocument)
{
    // A command's argument is one member of the message the page sent.
    Result<JsonDocument> message = parse_json_strict(R"({"command": "native_mini_rect", "rect": [0, 0, 640, 360, true]})");
    ASSERT_TRUE(message.ok()) << message.error();
    // member() gives an optional, so a message without the argument can be told apart before any
    // record is read.
    std::optional<JsonValue> argument = message->root().member("rect");
    ASSERT_TRUE(argument.has_value());
    // Only the given value is read, so the command key beside it plays no part. The array has five
    // of the six elements, and scale would keep its default.
    Result<Rect> rect = read_record<Rect>(*argument, read_rect);
    ASSERT_TRUE(rect.ok()) << rect.error();
    EXPECT_EQ(rect->width, 640);
    EXPECT_TRUE(rect->visible);
}

}
}
