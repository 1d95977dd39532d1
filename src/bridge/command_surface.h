#pragma once

// Page calls enter the program here: page call -> permission gate -> the page's share of waiting calls
// -> on the command's thread: the calling document still there, the argument text read (once, strictly)
// and its arguments by name -> the command -> the answer back on the UI thread. A command answers null
// (success) or one short error text, which the page's promise rejects with.

#include "base/json_reader.h"
#include "base/result.h"
#include "bridge/app_state.h"
#include "capabilities/capability.h"
#include "shell/shell.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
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
    uint64_t document; // the calling document (the shell's number for it)
    JsonValue args; // the argument object; its declared arguments are there, once each, of their type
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

// Checks that the call's argument object holds each declared argument once and of its type, or refuses
// the call with a text that names the command and the argument.
Status check_arguments(CommandSpec const& spec, JsonValue args);

// How much of a window's calls may wait (taken, not yet answered) before the next is answered "busy" at
// once: the worker queues stay bounded whatever the page sends.
inline constexpr std::size_t max_waiting_calls = 256;
inline constexpr std::size_t max_waiting_argument_bytes = 16 * 1024 * 1024;

class CommandSurface {
public:
    // The player's commands run on `player_lane`, which must have one thread: it keeps their order and
    // never holds up the others.
    CommandSurface(AppState& state, Shell& shell, WorkerPool& workers, WorkerPool& player_lane, GrantTable grants,
        std::vector<CommandSpec> commands);

    // Called on the UI thread for every page call; `reply` is called once, on the UI thread.
    void handle(PageCall call, PageReply reply);

    // Called on the UI thread when the window's web view shows a new document: calls of the earlier
    // ones do nothing from now on, also those already queued, and native playback ends with the page
    // that started it, without a word to the new one.
    void new_document(std::string const& window_label, uint64_t document);

private:
    struct Waiting {
        std::size_t calls { 0 };
        std::size_t argument_bytes { 0 };
    };

    // On the command's thread: everything from the document check to the command's outcome.
    Status run(CommandSpec const& spec, PageCall const& call);
    bool is_current(std::string const& window_label, uint64_t document);

    AppState& m_state;
    Shell& m_shell;
    WorkerPool& m_workers;
    WorkerPool& m_player_lane;
    GrantTable const m_grants;
    std::vector<CommandSpec> const m_commands;
    // Calls taken and not yet answered, per window. UI thread only: calls are taken and answered there.
    std::map<std::string, Waiting, std::less<>> m_waiting;
    // Each window's current document, read by the command threads.
    std::mutex m_documents_mutex;
    std::map<std::string, uint64_t, std::less<>> m_documents; // guarded by m_documents_mutex
};

}
