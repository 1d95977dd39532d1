#pragma once

// Page calls enter the program here: page call -> permission gate -> arguments by name -> the command on
// a worker thread -> the answer back on the UI thread. A command answers null (success) or one short
// error text, which the page's promise rejects with.

#include "base/result.h"
#include "bridge/app_state.h"
#include "capabilities/capability.h"
#include "shell/shell.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tideloom {

class WorkerPool;

// What a command receives.
struct CommandContext {
    AppState& state;
    Shell& shell;
    std::string window_label;
    nlohmann::json const& args; // only the declared arguments, already type-checked
};

enum class ArgumentType {
    Record,  // a JSON object, or the same values as an array in field order
    Text,
    Boolean,
};

struct ArgumentSpec {
    std::string_view name;
    ArgumentType type;
};

enum class Lane {
    Any,    // any free worker; answers at once, apart from the short UI-thread questions every command may ask
    // The player's commands: one at a time, in the order the page sent them, so an expand or a frame sent
    // right after a play is about that play's player, and of plays sent in a burst the last one plays.
    // They may wait for the UI thread (at most its answer limit), never for mpv.
    Player,
};

struct CommandSpec {
    std::string_view name;
    std::vector<ArgumentSpec> arguments;
    std::function<Status(CommandContext&)> run;
    Lane lane { Lane::Any };
};

// Takes the declared arguments out of the call's argument object, or refuses the call with a text that
// names the command and the argument.
Result<nlohmann::json> take_arguments(CommandSpec const& spec, nlohmann::json const& args);

class CommandSurface {
public:
    // The player's commands run on `player_lane`, which must have one thread: it keeps their order and
    // never holds up the others.
    CommandSurface(AppState& state, Shell& shell, WorkerPool& workers, WorkerPool& player_lane, GrantTable grants,
        std::vector<CommandSpec> commands);

    // Called on the UI thread for every page call; `reply` is called once, on the UI thread.
    void handle(PageCall call, PageReply reply);

private:
    AppState& m_state;
    Shell& m_shell;
    WorkerPool& m_workers;
    WorkerPool& m_player_lane;
    GrantTable const m_grants;
    std::vector<CommandSpec> const m_commands;
};

}
