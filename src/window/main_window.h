#pragma once

#include "base/result.h"
#include "window/reachability_probe.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace tideloom {

class Shell;
struct PlayerShared;

struct MainWindowSettings {
    std::string player_page_url;
    std::string player_origin;
    std::optional<uint16_t> devtools_port; // opens the web inspector's port, for development
    // Where the window's size and place are kept between runs; nothing kept without it.
    std::optional<std::filesystem::path> window_state_file;
    PlayerHostCheck player_host_answers = head_request_check();
};

// Builds the main window and its web view on the player page, installs the resize handler, keeps the
// window's geometry and starts the reachability probe. Runs once, on the UI thread.
Status build_main_window(Shell& shell, MainWindowSettings settings, std::shared_ptr<PlayerShared> player);

}
