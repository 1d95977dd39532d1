#pragma once

#include "base/result.h"

#include <memory>
#include <string>

namespace tideloom {

class Shell;
struct PlayerShared;

// Builds the main window and its web view on the player page, installs the resize handler and starts
// the reachability probe. Runs once, on the UI thread.
Status build_main_window(Shell& shell, std::string const& player_page_url, std::string const& player_origin,
    std::shared_ptr<PlayerShared> player);

}
