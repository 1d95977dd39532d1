/*
 * Stateless helpers for UTF-8 and ASCII text. Validation, repair and Unicode trimming all step
 * through the text with one strict decoder: its nonzero result is the distance to the next code
 * point, and on 0 the caller replaces, rejects or stops. The ASCII helpers compare single bytes
 * without consulting the locale and leave bytes from 0x80 up unchanged. Both trimming functions
 * return views into the caller's text, which must outlive them.
 */
#include "base/text.h"

#include <array>
#include <cstring>
#include <cstdint>

namespace tideloom {

namespace {

// Decodes one code point at text[i]; returns its length, or 0 for an ill-formed sequence.
size_t decode_utf8(std::string_view text, size_t i, char32_t& code_point)
{
    auto byte = [&](size_t k) { return static_cast<uint8_t>(text[k]); };
    uint8_t lead = byte(i);
    size_t length;
    char32_t minimum;
    if (lead < 0x80) {
        code_point = lead;
        return 1;
    }
    // 0xC0 and 0xC1 are excluded because they could only begin overlong forms of ASCII; a
    // continuation byte in lead position ends in the last branch.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code_point = lead & 0x1F;
        minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code_point = lead & 0x0F;
        minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code_point = lead & 0x07;
        minimum = 0x10000;
    } else {
        return 0;
    }
    // Must come before the loop, which reads up to text[i + length - 1]; a sequence cut off by the
    // end counts as ill-formed.
    if (i + length > text.size())
        return 0;
    for (size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80)
            return 0;
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        code_point = (code_point << 6) | (byte(i + k) & 0x3F);
    }
    bool surrogate = code_point >= 0xD800 && code_point <= 0xDFFF;
    // Some bad sequences pass the byte checks: E0 80 80 yields 0, below its minimum 0x800, and F4
    // 90 80 80 yields 0x110000.
    if (code_point < minimum || surrogate || code_point > 0x10FFFF)
        return 0;
    return length;
}

bool is_unicode_whitespace(char32_t c)
{
    static constexpr std::array<char32_t, 25> white_space {
        0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x2001, 0x2002, 0x2003,
        0x2004, 0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000,
    };
    for (char32_t w : white_space) {
        if (w == c)
            return true;
    }
    return false;
}

bool is_ascii_whitespace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

}

std::string replace_invalid_utf8(std::string_view text)
{
    std::string result;
    result.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        char32_t ignored;
        size_t length = decode_utf8(text, i, ignored);
        if (length == 0) {
            result += "\xEF\xBF\xBD";
            // Skips only one byte, so a valid character right after a broken lead survives; a
            // truncated E2 82 becomes two replacement characters.
            ++i;
        } else {
            result.append(text.substr(i, length));
            i += length;
        }
    }
    return result;
}

bool is_valid_utf8(std::string_view text)
{
    return is_valid_utf8_of(text, [](char32_t) { return true; });
}

// `allowed` sees only well-formed code points, and the first refusal ends the scan. Empty text
// passes.
bool is_valid_utf8_of(std::string_view text, bool (*allowed)(char32_t code_point))
{
    char32_t code_point;
    for (size_t i = 0; i < text.size();) {
        size_t length = decode_utf8(text, i, code_point);
        if (length == 0 || !allowed(code_point))
            return false;
        i += length;
    }
    return true;
}

std::string_view trim_unicode_whitespace(std::string_view text)
{
    // Leading: decode forwards.
    size_t begin = 0;
    while (begin < text.size()) {
        char32_t c;
        size_t length = decode_utf8(text, begin, c);
        if (length == 0 || !is_unicode_whitespace(c))
            break;
        begin += length;
    }
    // Trailing: step back to each code point's lead byte.
    size_t end = text.size();
    while (end > begin) {
        size_t start = end - 1;
        while (start > begin && (static_cast<uint8_t>(text[start]) & 0xC0) == 0x80)
            --start;
        char32_t c;
        size_t length = decode_utf8(text, start, c);
        // The length must reach exactly to `end`: for a space followed by a stray 0x80, the step
        // back lands on the space, whose length 1 falls short, so nothing is trimmed.
        if (length == 0 || start + length != end || !is_unicode_whitespace(c))
            break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

std::string_view trim_ascii_whitespace(std::string_view text)
{
    while (!text.empty() && is_ascii_whitespace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_ascii_whitespace(text.back()))
        text.remove_suffix(1);
    return text;
}

std::string ascii_lowercase(std::string_view text)
{
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return lower;
}

bool starts_with_ascii_case_insensitive(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && ascii_lowercase(text.substr(0, prefix.size())) == ascii_lowercase(prefix);
}

std::string replace_all(std::string_view text, std::string_view from, std::string_view to)
{
    std::string result;
    size_t start = 0;
    // The search resumes behind each match in the source, so inserted text is never searched:
    // "aaa" with "aa" to "b" gives "ba". `from` needs at least one byte for `start` to advance.
    for (size_t found; (found = text.find(from, start)) != std::string_view::npos; start = found + from.size()) {
        result.append(text.substr(start, found - start));
        result.append(to);
    }
    result.append(text.substr(start));
    return result;
}

std::string with_system_error(std::string_view what, int error)
{
    return std::string(what) + ": " + std::strerror(error);
}

}
