#pragma once

#include "base/result.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace tideloom {

class Shell;
struct PlayerShared;

// Builds the main window and its web view on the player page, installs the resize handler and starts
// the reachability probe. Runs once, on the UI thread. `devtools_port` opens the web inspector's port
// for development.
Status build_main_window(Shell& shell, std::string const& player_page_url, std::string const& player_origin,
    std::shared_ptr<PlayerShared> player, std::optional<uint16_t> devtools_port);

}
