#pragma once

// The program's one page of its own: an offline notice with a button back to the player page.

#include <string>
#include <string_view>

namespace tideloom {

inline constexpr std::string_view start_page_path = "/index.html";

// The page's HTML with this build's player host filled in.
std::string start_page_html();

// The page's address on the local origin, with "to" = the player page URL, form-encoded.
std::string start_page_url(std::string_view player_page_url);

}
