#pragma once

// Reading the program's environment variables. A variable that is unset, or whose value is not valid
// UTF-8, counts as unset everywhere in the program.

#include <optional>
#include <string>

namespace tideloom {

// The value of the variable, or nothing when it is unset or not valid UTF-8. An empty value is a value.
std::optional<std::string> read_env(char const* name);

// True only when the variable holds exactly "1": switches take no other spelling.
bool env_switch_on(char const* name);

}
