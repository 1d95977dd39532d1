#pragma once

#include "bridge/command_surface.h"

#include <vector>

namespace tideloom {

// The ten page commands with their arguments.
std::vector<CommandSpec> page_commands();

// The names of `commands`, in their order.
std::vector<std::string> command_names(std::vector<CommandSpec> const& commands);

// Who may call `commands`: each is allowed in the main window on the program's own pages and on the
// player host.
Result<GrantTable> page_command_grants(std::vector<CommandSpec> const& commands);

}
