#pragma once

#include "base/result.h"
#include "records/web_profile.h"
#include "window/reachability_probe.h"
#include "window/start_page_rules.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tideloom {

class Shell;
class Timers;
struct PlayerShared;

struct MainWindowSettings {
    std::string player_page_url;
    std::string player_origin;
    std::optional<uint16_t> devtools_port; // opens the web inspector's port, for development
    // Where the window's size and place are kept between runs; nothing kept without it.
    std::optional<std::filesystem::path> window_state_file;
    PlayerHostCheck player_host_answers = head_request_check();
    StartPageTimes start_page_times;
    // Where the web engine keeps the user's cookies, website data and caches; nothing: kept for the run only.
    std::optional<WebProfileFolders> web_profile;
    // Once, on the UI thread, when the window has shown its first document (see WindowSpec).
    std::function<void()> on_first_paint;
    // The reachability probe asks once the window has shown its first document, or this long after
    // the window was built when it has not.
    std::chrono::milliseconds probe_at_latest { 1'000 };
};

// Builds the main window and its web view on the player page, installs the resize handler, keeps the
// window's geometry, starts the reachability probe and sets the start page's rules (their waits on
// `timers`). Runs once, on the UI thread.
Status build_main_window(Shell& shell, Timers& timers, MainWindowSettings settings, std::shared_ptr<PlayerShared> player);

}
