#pragma once

// Small text helpers for UTF-8 strings.

#include <string>
#include <string_view>

namespace tideloom {

bool is_valid_utf8(std::string_view text);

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
