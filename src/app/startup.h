#pragma once

#include "base/result.h"
#include "player/player_shared.h"
#include "window/reachability_probe.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace tideloom {

class Shell;
class Timers;
class WorkerPool;
struct AppState;
class CommandSurface;

// What the setup step builds; it lives until the process ends.
struct Application {
    std::unique_ptr<AppState> state;
    std::unique_ptr<CommandSurface> commands;
};

// The long-lived machinery the setup step hands out. The player's commands, which may wait (for the libmpv
// load, for the video window), run in the page's order on a thread of their own, so that they never hold
// up the commands that answer at once.
struct Services {
    WorkerPool& commands;
    WorkerPool& player_commands; // one thread
    Timers& timers;         // the player's watchdog and retry waits
    LibmpvLoader load_libmpv;
    // How this process was started (argv); an installed update starts the program again with it.
    std::vector<std::string> command_line;
    // Whether the player host answers; when it does not, the window shows the start page.
    PlayerHostCheck player_host_answers = head_request_check();
    // libmpv loads after the window's first picture, or this long after the setup step when the page
    // never paints (a first play that comes before loads it itself).
    std::chrono::milliseconds libmpv_load_at_latest { 10'000 };
    // The reachability probe asks after the first picture, or this long after the window was built.
    std::chrono::milliseconds probe_at_latest { 1'000 };
};

// The setup step, on the UI thread once the shell is up: chooses the player page, creates the shared
// state, registers the page commands and builds the main window; libmpv's load follows the window's
// first picture.
Result<std::shared_ptr<Application>> run_setup(Shell& shell, Services& services);

}
