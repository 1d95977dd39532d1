#pragma once

#include "bridge/command_surface.h"

#include <vector>

namespace tideloom {

// The ten page commands with their arguments.
std::vector<CommandSpec> page_commands();

}
