/*
 * Hands out an environment variable's value only when it is valid UTF-8; switches are read through
 * the same check.
 */
#include "base/environment.h"

#include "base/text.h"

#include <cstdlib>

namespace tideloom {

std::optional<std::string> read_env(char const* name)
{
    char const* value = std::getenv(name);
    if (!value || !is_valid_utf8(value))
        return std::nullopt;
    return std::string(value);
}

bool env_switch_on(char const* name)
{
    auto value = read_env(name);
    return value && *value == "1";
}

}
