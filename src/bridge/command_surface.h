#pragma once

// Page calls enter the program here: page call -> permission gate -> arguments by name -> the command on
// a worker thread -> the answer back on the UI thread. A command answers null (success) or one short
// error text, which the page's promise rejects with.

#include "app/app_state.h"
#include "base/result.h"
#include "capabilities/capability.h"
#include "shell/shell.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <future>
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

enum class Waits {
    Briefly, // answers at once, apart from the short UI-thread questions every command may ask
    Long,    // may wait for slow work (the libmpv load, the video window's answer)
};

enum class Order {
    Any,
    // Runs after every command that waits long and arrived before it: the subtitles or the frame that a
    // page sends right after a play belong to the player that play makes.
    AfterWaitingCommands,
};

struct CommandSpec {
    std::string_view name;
    std::vector<ArgumentSpec> arguments;
    std::function<Status(CommandContext&)> run;
    Waits waits { Waits::Briefly };
    Order order { Order::Any };
};

// Takes the declared arguments out of the call's argument object, or refuses the call with a text that
// names the command and the argument.
Result<nlohmann::json> take_arguments(CommandSpec const& spec, nlohmann::json const& args);

class CommandSurface {
public:
    // Commands that wait long run on `waiting_workers`, so that they never hold up the others.
    CommandSurface(AppState& state, Shell& shell, WorkerPool& workers, WorkerPool& waiting_workers, GrantTable grants,
        std::vector<CommandSpec> commands);

    // Called on the UI thread for every page call; `reply` is called once, on the UI thread.
    void handle(PageCall call, PageReply reply);

private:
    AppState& m_state;
    Shell& m_shell;
    WorkerPool& m_workers;
    WorkerPool& m_waiting_workers;
    std::vector<std::shared_future<void>> m_waiting_calls; // commands that wait long, not yet done; UI thread only
    GrantTable const m_grants;
    std::vector<CommandSpec> const m_commands;
};

}
