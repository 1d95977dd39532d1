#pragma once

// The update thread: once per launch, after a pause, read the manifest, and when it offers a newer,
// valid build ask the user and, on a yes, install it. Silent apart from the prompt: each failure writes
// one "TideLoom: update …" line to standard error and ends the check; nothing is retried or remembered.

#include "base/http_agent.h"
#include "update/manifest.h"
#include "update/package_installer.h"
#include "update/update_target.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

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
    UpdateTarget const* target { &native_update_target };
    // The folder the update folder lies in. Empty: the user's cache folder ($XDG_CACHE_HOME, default
    // ~/.cache) for Linux, the temporary folder for Windows.
    std::filesystem::path base_folder;
    // Linux: the system's package installer (nothing: PackageKit) and the command line this process was
    // started with, which starts the installed version after it.
    std::shared_ptr<PackageInstaller> installer;
    // Linux: what reads and checks the package's own description (nothing: Debian's tools).
    std::shared_ptr<PackageCheck> package_check;
    std::vector<std::string> restart_command;
    // Writes a line to the timing log; the check notes there that the manifest names no build for
    // this system, which it otherwise passes over in silence.
    std::function<void(std::string const&)> timing_note;
    // The window whose title shows that an accepted update is under way; empty: none.
    std::string progress_window;
};

// "TideLoomPlayer/<version> (Linux)" (or "(Windows)" in that build): the service knows the program by
// this name.
std::string update_user_agent(std::string_view running_version);

// The settings of every request of the update; with `source`, its redirects are held to
// update_redirect_allowed.
HttpSettings update_http_settings(std::string_view running_version);
HttpSettings update_http_settings(std::string_view running_version, InstallerSource const& source);

// Where the update's requests may come from: the player host and, when the manifest's address was
// given (`manifest_overridden`), that address's host.
InstallerSource update_sources(std::string const& host, bool manifest_overridden, std::string const& manifest_url);

// The thread body. Blocks for the pause, the network and the user's answer.
void run_update_check(Shell& shell, UpdateCheckSettings settings);

}
