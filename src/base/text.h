#pragma once

// Small text helpers for UTF-8 strings.

#include <string>
#include <string_view>

namespace tideloom {

bool is_valid_utf8(std::string_view text);
// Well-formed UTF-8 whose every code point `allowed` accepts.
bool is_valid_utf8_of(std::string_view text, bool (*allowed)(char32_t code_point));

// Appends the code point's UTF-8 bytes. Inline: the URL parser's objects, which the web process
// extension takes without the rest of this folder, use it too.
inline void append_utf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// The text with each byte that is not part of a well-formed sequence replaced by U+FFFD; valid UTF-8
// comes back unchanged.
std::string replace_invalid_utf8(std::string_view text);

// Removes Unicode white space (White_Space property) at both ends. Expects valid UTF-8.
std::string_view trim_unicode_whitespace(std::string_view text);

// Removes ASCII white space (space, tab, LF, CR, FF, VT) at both ends.
std::string_view trim_ascii_whitespace(std::string_view text);

std::string ascii_lowercase(std::string_view text);

bool starts_with_ascii_case_insensitive(std::string_view text, std::string_view prefix);

// Replaces every occurrence of `from` (not empty) in `text` with `to`.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to);

// "what: " and the system's text for an errno value.
std::string with_system_error(std::string_view what, int error);

}
