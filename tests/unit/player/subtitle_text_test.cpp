// Which fetched bodies count as subtitle text, and the UTF-8 text mpv then gets.

#include "player/subtitle_text.h"

#include <gtest/gtest.h>

#include <string>

namespace tideloom {
namespace {

using namespace std::string_literals;

// The timings here use a dot before the milliseconds and leave out the hours, while the SubRip
// sample below has a comma, hours and CR LF line ends.
std::string const vtt = "WEBVTT\n\n00:00.000 --> 00:01.000\nHallo\n";
std::string const srt = "1\r\n00:00:01,000 --> 00:00:02,500\r\nHello\r\n";
std::string const ass = "[Script Info]\nScriptType: v4.00+\n\n[Events]\nDialogue: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,Hi\n";

std::string utf16(std::u16string const& text, bool big_endian)
{
    // Starts with the byte order mark, FE FF for big-endian or FF FE for little-endian, since the
    // reader needs it to tell UTF-16 from other bytes.
    std::string out = big_endian ? "\xFE\xFF" : "\xFF\xFE";
    for (char16_t unit : text) {
        // Splits each unit by value, so the result does not depend on the machine's byte order:
        // 0x00FC gives 00 FC in big-endian and FC 00 in little-endian.
        char high = static_cast<char>(unit >> 8);
        char low = static_cast<char>(unit & 0xFF);
        out += big_endian ? high : low;
        out += big_endian ? low : high;
    }
    return out;
}

TEST(SubtitleText, WebVttSubRipAndAssAreSubtitles)
{
    struct Case {
        std::string body;
        SubtitleFormat format;
    };
    // The rows show how little is enough: WEBVTT alone without a line end or cue, a SubRip timing
    // without its number or with dots and one-digit hours, and a Script Info header in lower case
    // or with trailing blanks.
    Case const cases[] = {
        { vtt, SubtitleFormat::WebVtt },
        { "WEBVTT", SubtitleFormat::WebVtt },
        { "WEBVTT - Deutsch\r\n\r\n00:01.000 --> 00:02.000\r\nJa\r\n", SubtitleFormat::WebVtt },
        { "\xEF\xBB\xBF" + vtt, SubtitleFormat::WebVtt },
        { srt, SubtitleFormat::SubRip },
        { "\n\n  12 \n0:00:01.5 --> 0:00:02.25 X1:10 X2:20\nHi\n", SubtitleFormat::SubRip },
        { "00:00:01,000 --> 00:00:02,000\nno cue number\n", SubtitleFormat::SubRip },
        { ass, SubtitleFormat::Ass },
        { "\xEF\xBB\xBF[script info]\r\nTitle: x\r\n", SubtitleFormat::Ass },
        { "[Script Info]  \n; SSA\nScriptType: v4.00\n", SubtitleFormat::Ass },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.body);
        auto read = read_subtitle_text(c.body);
        ASSERT_TRUE(read);
        EXPECT_EQ(read->format, c.format);
    }
    // Only the three mark bytes go; the remaining text must come back unchanged.
    EXPECT_EQ(read_subtitle_text("\xEF\xBB\xBF" + vtt)->text, vtt) << "the mark is not handed on";
    EXPECT_EQ(lavf_format(SubtitleFormat::WebVtt), "webvtt");
    EXPECT_EQ(lavf_format(SubtitleFormat::SubRip), "srt");
    EXPECT_EQ(lavf_format(SubtitleFormat::Ass), "ass");
}

TEST(SubtitleText, Utf16WithItsMarkBecomesUtf8)
{
    // Covers both longer cases of the conversion: U+00FC is one unit but two bytes of UTF-8, and
    // U+1F600 is the surrogate pair D83D DE00, which must join into the four bytes F0 9F 98 80.
    std::u16string const text = u"WEBVTT\n\n00:00.000 --> 00:01.000\nGr\u00FC\u00DFe \U0001F600\n";
    for (bool big_endian : { false, true }) {
        auto read = read_subtitle_text(utf16(text, big_endian));
        ASSERT_TRUE(read) << big_endian;
        EXPECT_EQ(read->format, SubtitleFormat::WebVtt);
        // The literal is split before the "e" because a hex escape takes every hex digit after it,
        // so \x9Fe would be read as one number.
        EXPECT_EQ(read->text, "WEBVTT\n\n00:00.000 --> 00:01.000\nGr\xC3\xBC\xC3\x9F" "e \xF0\x9F\x98\x80\n");
    }
    auto srt16 = read_subtitle_text(utf16(u"1\r\n00:00:01,000 --> 00:00:02,000\r\nx\r\n", false));
    ASSERT_TRUE(srt16);
    EXPECT_EQ(srt16->format, SubtitleFormat::SubRip);
}

TEST(SubtitleText, AnythingElseIsLeftOut)
{
    std::string binary;
    // 131 is odd, so every 256 steps give each byte value once; the 4096 bytes hold NULs, control
    // characters and broken UTF-8.
    for (int i = 0; i < 4096; ++i)
        binary += static_cast<char>((i * 131 + 7) & 0xFF);
    // Where a row has the s suffix, its NUL bytes stay in the string; without it, "W\0E\0..."
    // would end after the W.
    std::string const refused[] = {
        "",
        "\n\n",
        "# mpv EDL v0\n/home/user/secret.srt\n",
        "#EXTM3U\n#EXTINF:-1,x\nhttps://player.tideloom.tv/a.vtt\n",
        "[playlist]\nFile1=https://player.tideloom.tv/a.vtt\nNumberOfEntries=1\n",
        "[Reference]\nRef1=http://127.0.0.1/x\n",
        "ffconcat version 1.0\nfile /etc/passwd\n",
        "<?xml version=\"1.0\"?><MPD></MPD>",
        "FILE \"secret.wav\" WAVE\n  TRACK 01 AUDIO\n",
        "https://player.tideloom.tv/a.vtt\n",
        "PSID\x00\x02\x00\x7C"s + std::string(200, 'x'),
        binary,
        " WEBVTT\n",                             // not at the very start
        "WEBVTTX\n",
        "WEBVTT\n\x00"s,                         // a NUL
        "WEBVTT\n\x01\x02\x03",                  // other control characters
        "WEBVTT\n\x7F",
        "WEBVTT\n\xC3\x28",                      // broken UTF-8
        "WEBVTT\n\xC0\xAF",                      // an overlong form
        "WEBVTT\n\xED\xA0\x80",                  // a surrogate
        "WEBVTT\n\xF4\x90\x80\x80",              // past U+10FFFF
        "WEBVTT\n\xE2\x82",                      // cut short
        utf16(u"WEBVTT\n", false) + "x",         // an odd length
        utf16(u"WEBVTT\n\xD800", false),         // a lone surrogate
        utf16(u"WEBVTT\n\0x"s, true),           // a NUL in UTF-16
        "\xFF\xFE\x00\x00WEBVTT",                // UTF-32 is not taken for UTF-16
        "W\0E\0B\0V\0T\0T\0"s,                   // UTF-16 without its mark
        "1\n2\n00:00:01,000 --> 00:00:02,000\n",  // the cue number does not stand before its timing
        "1\n00:00:01,000 -> 00:00:02,000\n",
        "1\n00:00:01,0000 --> 00:00:02,000\n",
        "1\n00:0:01,000 --> 00:00:02,000\n",
        "[Script Info] extra\n",
        "; comment\n[Script Info]\n",
    };
    for (auto const& body : refused) {
        // PrintToString escapes unprintable bytes, and the cut at 60 keeps the 4096-byte body from
        // flooding the output.
        SCOPED_TRACE(::testing::PrintToString(body.substr(0, 60)));
        EXPECT_FALSE(read_subtitle_text(body));
    }
}

}
}
