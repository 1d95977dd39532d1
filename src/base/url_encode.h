#pragma once

// Code point strings, UTF-8 and percent-encoding for the URL parser. Internal to the URL parser.

#include <string>
#include <string_view>
#include <vector>

namespace tideloom::url_detail {

// Decodes UTF-8; each ill-formed sequence becomes U+FFFD, as a browser decoding the bytes would.
std::u32string utf8_decode(std::string_view bytes);

std::string utf8_encode(std::u32string_view text);

// The percent-encode sets, each a superset of the one before it.
enum class EncodeSet {
    C0Control,
    Fragment,
    Query,
    SpecialQuery,
    Path,
    Userinfo,
    Component,
    FormUrlencoded,
};

bool in_encode_set(char32_t code_point, EncodeSet set);

// Appends the code point, or the %XX form of each of its UTF-8 bytes when the set holds it.
void append_percent_encoded(std::string& out, char32_t code_point, EncodeSet set);
void append_percent_encoded(std::u32string& out, char32_t code_point, EncodeSet set);
std::string percent_encode(std::u32string_view text, EncodeSet set);

// The parts between full stops, empty ones included ("a..b" gives "a", "", "b"); views into `text`.
std::vector<std::u32string_view> split_on_dots(std::u32string_view text);

// Replaces each %XX (two hex digits) with its byte; leaves every other byte as it is.
std::string percent_decode(std::string_view text);

inline bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }
inline bool is_ascii_alpha(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool is_ascii_alphanumeric(char32_t c) { return is_ascii_digit(c) || is_ascii_alpha(c); }
inline bool is_ascii_hex_digit(char32_t c)
{
    return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
inline char32_t ascii_lower(char32_t c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }

}
