/*
 * Copies the origin without characters that could end or escape a quoted literal, then substitutes
 * it into the embedded script.
 */
#include "bridge/bridge_script.h"

#include "base/text.h"
#include "embedded/bridge_script.h"

namespace tideloom {

std::string bridge_script(std::string_view player_origin)
{
    std::string origin;
    for (char c : player_origin) {
        if (c != '"' && c != '\\' && c != '\n' && c != '\r')
            origin += c;
    }
    return replace_all(embedded::bridge_script, "__TIDELOOM_ORIGIN__", origin);
}

}
