/*
 * Converts between UTF-8 bytes, code point strings and %XX escapes for the rest of the URL parser.
 * Decoding has no failure result: malformed bytes turn into U+FFFD, so callers go on with whole
 * code points. The percent-encoding functions all ask in_encode_set which code points to escape,
 * so a change there reaches every one of them. Nothing here keeps state, but split_on_dots returns
 * views, so the text given to it must outlive them.
 */
#include "base/url_encode.h"

#include "base/text.h"

#include <cstdint>

namespace tideloom::url_detail {

namespace {

constexpr char k_hex_upper[] = "0123456789ABCDEF";

int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

}

std::u32string utf8_decode(std::string_view bytes)
{
    // Follows the WHATWG decoder: an ill-formed sequence is replaced up to the first byte that
    // cannot continue it, and that byte is read again as the start of the next sequence.
    std::u32string out;
    // Each pass of the loop reads at least one byte and appends one code point, so the byte count
    // is an upper bound.
    out.reserve(bytes.size());
    size_t i = 0;
    while (i < bytes.size()) {
        uint8_t lead = static_cast<uint8_t>(bytes[i++]);
        if (lead < 0x80) {
            out += lead;
            continue;
        }
        size_t needed;
        char32_t code_point;
        uint8_t lower = 0x80;
        uint8_t upper = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            needed = 1;
            code_point = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            needed = 2;
            code_point = lead & 0x0F;
            // The second byte's range is narrowed after four leads: E0 and F0 to refuse overlong
            // forms, ED to refuse surrogates, F4 to refuse values past U+10FFFF.
            if (lead == 0xE0)
                lower = 0xA0;
            if (lead == 0xED)
                upper = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            needed = 3;
            code_point = lead & 0x07;
            if (lead == 0xF0)
                lower = 0x90;
            if (lead == 0xF4)
                upper = 0x8F;
        } else {
            // A stray continuation byte, C0, C1 and F5 to FF cannot start a sequence.
            out += U'\uFFFD';
            continue;
        }
        bool complete = true;
        for (size_t k = 0; k < needed; ++k) {
            uint8_t byte = i < bytes.size() ? static_cast<uint8_t>(bytes[i]) : 0;
            // The byte that does not fit stays unread because i has not moved: E2 82 41 gives
            // U+FFFD, then "A".
            if (i >= bytes.size() || byte < lower || byte > upper) {
                complete = false;
                break;
            }
            code_point = (code_point << 6) | (byte & 0x3F);
            // Only the second byte can have a narrowed range.
            lower = 0x80;
            upper = 0xBF;
            ++i;
        }
        out += complete ? code_point : U'\uFFFD';
    }
    return out;
}

std::string utf8_encode(std::u32string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char32_t c : text)
        append_utf8(out, c);
    return out;
}

bool in_encode_set(char32_t c, EncodeSet set)
{
    if (c < 0x20 || c > 0x7E)
        return true;
    // The larger sets come first and fall through into the smaller ones, so "/" under
    // FormUrlencoded is found at Userinfo and a space only at Query.
    switch (set) {
    case EncodeSet::FormUrlencoded:
        if (c == '!' || c == '\'' || c == '(' || c == ')' || c == '~')
            return true;
        [[fallthrough]];
    case EncodeSet::Component:
        if (c == '$' || c == '%' || c == '&' || c == '+' || c == ',')
            return true;
        [[fallthrough]];
    case EncodeSet::Userinfo:
        if (c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || (c >= '[' && c <= '^') || c == '|')
            return true;
        [[fallthrough]];
    case EncodeSet::Path:
        if (c == '?' || c == '^' || c == '`' || c == '{' || c == '}')
            return true;
        [[fallthrough]];
    case EncodeSet::Query:
        // "`" is absent here, while Path above and Fragment below hold it.
        return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case EncodeSet::SpecialQuery:
        return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '\'';
    case EncodeSet::Fragment:
        return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::C0Control:
        return false;
    }
    return false;
}

void append_percent_encoded(std::string& out, char32_t c, EncodeSet set)
{
    if (!in_encode_set(c, set)) {
        // Whatever is outside the set lies between 0x20 and 0x7E, so the cast loses nothing.
        out += static_cast<char>(c);
        return;
    }
    std::string bytes;
    // Escaping works on UTF-8 bytes, not on the code point: U+00E9 becomes C3 A9 and then
    // "%C3%A9".
    append_utf8(bytes, c);
    for (char byte : bytes) {
        auto value = static_cast<uint8_t>(byte);
        out += '%';
        out += k_hex_upper[value >> 4];
        out += k_hex_upper[value & 0x0F];
    }
}

void append_percent_encoded(std::u32string& out, char32_t c, EncodeSet set)
{
    if (!in_encode_set(c, set)) {
        out += c;
        return;
    }
    std::string encoded; // ASCII only
    append_percent_encoded(encoded, c, set);
    out.append(encoded.begin(), encoded.end());
}

std::string percent_encode(std::u32string_view text, EncodeSet set)
{
    std::string out;
    out.reserve(text.size());
    for (char32_t c : text)
        append_percent_encoded(out, c, set);
    return out;
}

std::string percent_decode(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // A "%" without two hex digits after it is copied as it stands. Output is not scanned
        // again, so "%2541" gives "%41".
        if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
            out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::vector<std::u32string_view> split_on_dots(std::u32string_view text)
{
    std::vector<std::u32string_view> parts;
    size_t start = 0;
    while (true) {
        size_t dot = text.find(U'.', start);
        // After a trailing dot, start equals the size and substr gives an empty last part, so the
        // result has at least one element.
        parts.push_back(text.substr(start, dot == std::u32string_view::npos ? dot : dot - start));
        if (dot == std::u32string_view::npos)
            return parts;
        start = dot + 1;
    }
}

}
