/*
 * Turns the bytes of a subtitle file into UTF-8 text and tells its format from the content alone,
 * or answers none. The bytes go through decode first, which settles the encoding and refuses
 * binary data, so the format checks work on UTF-8 only. Those checks look at the opening lines and
 * no further: a file that is damaged later on still passes.
 */
#include "player/subtitle_text.h"

#include "base/text.h"

#include <cstdint>

namespace tideloom {

namespace {

// Text keeps its tabs, line breaks and form feeds; any other C0 control (NUL first of all) or DEL says
// the file is binary.
bool allowed(char32_t c)
{
    if (c < 0x20)
        return c == '\t' || c == '\n' || c == '\f' || c == '\r';
    return c != 0x7F;
}

// UTF-16 after its mark, to UTF-8; nothing for an odd length or a lone surrogate.
std::optional<std::string> utf16_to_utf8(std::string_view bytes, bool big_endian)
{
    if (bytes.size() % 2 != 0)
        return std::nullopt;
    // The casts come before the shift because char may be signed, and a byte such as 0xE9 would
    // then spread its sign over the upper bits. Little-endian 41 00 gives 0x0041.
    auto unit = [&](std::size_t at) -> char32_t {
        auto first = static_cast<unsigned char>(bytes[at]);
        auto second = static_cast<unsigned char>(bytes[at + 1]);
        return big_endian ? (first << 8 | second) : (second << 8 | first);
    };
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size(); i += 2) {
        char32_t c = unit(i);
        // A high surrogate consumes its partner below, so a low one met here has none before it.
        if (c >= 0xDC00 && c <= 0xDFFF)
            return std::nullopt;
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (bytes.size() - i < 4)
                return std::nullopt;
            char32_t low = unit(i + 2);
            if (low < 0xDC00 || low > 0xDFFF)
                return std::nullopt;
            // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
            c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
            i += 2;
        }
        if (!allowed(c))
            return std::nullopt;
        append_utf8(out, c);
    }
    return out;
}

std::optional<std::string> decode(std::string_view body)
{
    // Neither FF nor FE occurs in valid UTF-8, so testing these marks first cannot misread a UTF-8
    // file.
    if (body.starts_with("\xFF\xFE"))
        return utf16_to_utf8(body.substr(2), false);
    if (body.starts_with("\xFE\xFF"))
        return utf16_to_utf8(body.substr(2), true);
    // The mark has to go, as is_webvtt expects its signature at the very first byte.
    if (body.starts_with("\xEF\xBB\xBF"))
        body.remove_prefix(3);
    if (!is_valid_utf8_of(body, allowed))
        return std::nullopt;
    return std::string(body);
}

// The text line by line, each without its line break (LF, CR LF or CR).
class Lines {
public:
    explicit Lines(std::string_view text) : m_rest(text) { }

    std::optional<std::string_view> next()
    {
        if (m_rest.empty())
            return std::nullopt;
        // Without a further break `end` is npos, and substr then gives the whole rest as the last
        // line.
        std::size_t end = m_rest.find_first_of("\r\n");
        std::string_view line = m_rest.substr(0, end);
        if (end == std::string_view::npos) {
            m_rest = {};
        } else {
            // CR LF counts as one break: "a\r\nb" gives "a" and leaves "b". Taken as two, it would
            // put an empty line between a cue number and its timing.
            bool crlf = m_rest[end] == '\r' && end + 1 < m_rest.size() && m_rest[end + 1] == '\n';
            m_rest.remove_prefix(end + (crlf ? 2 : 1));
        }
        return line;
    }

    // The next line that holds more than spaces and tabs.
    std::optional<std::string_view> next_filled()
    {
        while (auto line = next()) {
            if (line->find_first_not_of(" \t\f") != std::string_view::npos)
                return line;
        }
        return std::nullopt;
    }

private:
    // What is still unread. It is a view, as are the lines handed out, so the text must outlive
    // them.
    std::string_view m_rest;
};

std::string_view trimmed(std::string_view text)
{
    std::size_t first = text.find_first_not_of(" \t\f");
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t\f") - first + 1);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads at least `least` and at most `most` digits at `at`.
bool digits(std::string_view text, std::size_t& at, std::size_t least, std::size_t most)
{
    // Stops after `most` digits even when more follow; the caller's next test then meets a digit
    // and refuses. `at` moves on failure too.
    std::size_t start = at;
    while (at < text.size() && at - start < most && is_digit(text[at]))
        ++at;
    return at - start >= least;
}

// H:MM:SS,mmm (hours of any length, "," or ".", one to three digits of milliseconds), as players read it.
bool subrip_time(std::string_view text, std::size_t& at)
{
    // Each bounds test stands before the read it guards. After "00:01:02,500" `at` is 12, just
    // past the time.
    return digits(text, at, 1, 9) && at < text.size() && text[at++] == ':' && digits(text, at, 2, 2)
        && at < text.size() && text[at++] == ':' && digits(text, at, 2, 2) && at < text.size()
        && (text[at] == ',' || text[at] == '.') && digits(text, ++at, 1, 3);
}

void skip_blanks(std::string_view text, std::size_t& at)
{
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t'))
        ++at;
}

bool is_subrip_timing(std::string_view line)
{
    std::size_t at = 0;
    skip_blanks(line, at);
    if (!subrip_time(line, at))
        return false;
    skip_blanks(line, at);
    // `at` never exceeds the line's length, so substr cannot throw; at the end it gives an empty
    // view, which is refused.
    if (line.substr(at, 3) != "-->")
        return false;
    at += 3;
    skip_blanks(line, at);
    if (!subrip_time(line, at))
        return false;
    // Coordinates or nothing may follow, never more digits of the time.
    return at == line.size() || line[at] == ' ' || line[at] == '\t';
}

bool is_cue_number(std::string_view line)
{
    std::string_view number = trimmed(line);
    std::size_t at = 0;
    return digits(number, at, 1, 9) && at == number.size();
}

bool is_subrip(std::string_view text)
{
    Lines lines(text);
    auto first = lines.next_filled();
    if (!first)
        return false;
    if (is_subrip_timing(*first))
        return true;
    // The timing must follow the number directly, hence next() and not next_filled(): a blank line
    // between them is refused.
    auto second = lines.next();
    return is_cue_number(*first) && second && is_subrip_timing(*second);
}

bool is_webvtt(std::string_view text)
{
    // The size test guards text[6], which must end the word: "WEBVTTX" is refused.
    return text.starts_with("WEBVTT") && (text.size() == 6 || text[6] == ' ' || text[6] == '\t' || text[6] == '\n' || text[6] == '\r');
}

bool is_ass(std::string_view text)
{
    Lines lines(text);
    auto first = lines.next_filled();
    if (!first)
        return false;
    std::string_view head = trimmed(*first);
    constexpr std::string_view script_info = "[script info]";
    if (head.size() != script_info.size())
        return false;
    // The lengths are equal here, so one index serves both. Only ASCII capitals are folded,
    // independent of the locale.
    for (std::size_t i = 0; i < head.size(); ++i) {
        char c = head[i] >= 'A' && head[i] <= 'Z' ? static_cast<char>(head[i] - 'A' + 'a') : head[i];
        if (c != script_info[i])
            return false;
    }
    return true;
}

}

std::optional<SubtitleText> read_subtitle_text(std::string_view body)
{
    // The checks below only view this string; it is moved out once one has matched. Their openings
    // exclude one another, so no text can match two.
    auto text = decode(body);
    if (!text)
        return std::nullopt;
    if (is_webvtt(*text))
        return SubtitleText { SubtitleFormat::WebVtt, std::move(*text) };
    if (is_ass(*text))
        return SubtitleText { SubtitleFormat::Ass, std::move(*text) };
    if (is_subrip(*text))
        return SubtitleText { SubtitleFormat::SubRip, std::move(*text) };
    return std::nullopt;
}

std::string_view lavf_format(SubtitleFormat format)
{
    // The names are those of libavformat's demuxers, which is why SubRip becomes "srt".
    switch (format) {
    case SubtitleFormat::WebVtt:
        return "webvtt";
    case SubtitleFormat::SubRip:
        return "srt";
    case SubtitleFormat::Ass:
        return "ass";
    }
    return "webvtt";
}

}
