#pragma once

// The update thread: once per launch, after a pause, read the manifest, and when it offers a newer,
// valid build ask the user and, on a yes, install it. Silent apart from the prompt: each failure writes
// one "TideLoom: update …" line to standard error and ends the check; nothing is retried or remembered.

#include "update/http_agent.h"
#include "update/manifest.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace tideloom {

class Shell;

struct UpdateCheckSettings {
    std::string manifest_url;
    bool manifest_overridden { false };
    std::string player_host;
    std::string running_version;
    // The page's interface language, read when the prompt is built; nothing when it cannot be read.
    std::function<std::optional<std::string>()> ui_language;
    std::chrono::milliseconds delay { std::chrono::seconds(5) };
    std::filesystem::path temp_dir; // empty: the system's temporary folder
};

// "TideLoomPlayer/<version> (Windows)": the service knows the program by this name.
std::string update_user_agent(std::string_view running_version);

// The settings of every request of the update.
HttpSettings update_http_settings(std::string_view running_version);

// The thread body. Blocks for the pause, the network and the user's answer.
void run_update_check(Shell& shell, UpdateCheckSettings settings);

}
