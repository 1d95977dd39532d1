#pragma once

#include <string>
#include <string_view>

namespace tideloom {

// The bridge script with the player origin filled in. Quotes, backslashes and line breaks are removed
// from the origin first so that it cannot end the string literal it is placed in.
std::string bridge_script(std::string_view player_origin);

}
