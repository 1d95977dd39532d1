#pragma once

#include "base/result.h"

#include <memory>

namespace tideloom {

class Shell;
class WorkerPool;
struct AppState;
class CommandSurface;

// What the setup step builds; it lives until the process ends.
struct Application {
    std::unique_ptr<AppState> state;
    std::unique_ptr<CommandSurface> commands;
};

// The setup step, on the UI thread once the shell is up: chooses the player page, creates the shared
// state, registers the page commands and builds the main window.
Result<std::shared_ptr<Application>> run_setup(Shell& shell, WorkerPool& workers);

}
