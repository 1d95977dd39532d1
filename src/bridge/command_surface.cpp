#include "bridge/command_surface.h"

#include "base/worker_pool.h"
#include "player/end_playback.h"
#include "records/identity.h"
#include "shell/shell.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <exception>
#include <memory>

namespace tideloom {

namespace {

bool has_type(JsonValue argument, ArgumentType type)
{
    auto const& value = argument.json();
    switch (type) {
    case ArgumentType::Record:
        return value.is_object() || value.is_array();
    case ArgumentType::Text:
        return value.is_string();
    case ArgumentType::Boolean:
        return value.is_boolean();
    }
    return false;
}

char const* type_name(ArgumentType type)
{
    switch (type) {
    case ArgumentType::Record:
        return "an object";
    case ArgumentType::Text:
        return "a string";
    case ArgumentType::Boolean:
        return "a boolean";
    }
    return "?";
}

}

Status check_arguments(CommandSpec const& spec, JsonValue args)
{
    std::string const command(spec.name);
    for (auto const& argument : spec.arguments) {
        std::string const name(argument.name);
        auto value = args.member(name);
        if (!value)
            return fail("command " + command + " missing required argument `" + name + "`");
        if (args.has_duplicate_key(name))
            return fail("command " + command + " invalid argument `" + name + "`: given twice");
        if (!has_type(*value, argument.type))
            return fail("command " + command + " invalid argument `" + name + "`: expected " + type_name(argument.type));
    }
    return {};
}

CommandSurface::CommandSurface(AppState& state, Shell& shell, WorkerPool& workers, WorkerPool& player_lane,
    GrantTable grants, std::vector<CommandSpec> commands)
    : m_state(state)
    , m_shell(shell)
    , m_workers(workers)
    , m_player_lane(player_lane)
    , m_grants(std::move(grants))
    , m_commands(std::move(commands)) { }

void CommandSurface::handle(PageCall call, PageReply reply)
{
    if (auto allowed = m_grants.authorize(call.command, call.window_label, call.document_url); !allowed) {
        reply(allowed);
        return;
    }
    auto spec = std::find_if(m_commands.begin(), m_commands.end(), [&](CommandSpec const& c) { return c.name == call.command; });
    if (spec == m_commands.end()) {
        reply(fail("command " + call.command + " not found"));
        return;
    }

    // Counted until answered, so a page that sends faster than its calls are answered hears "busy"
    // instead of filling the queues.
    auto const bytes = call.args_json.size();
    auto& waiting = m_waiting[call.window_label];
    if (waiting.calls >= max_waiting_calls || bytes > max_waiting_argument_bytes - waiting.argument_bytes) {
        reply(fail("busy"));
        return;
    }
    ++waiting.calls;
    waiting.argument_bytes += bytes;
    auto answer = std::make_shared<PageReply>([this, label = call.window_label, bytes, reply = std::move(reply)](Status outcome) {
        auto& counted = m_waiting[label];
        --counted.calls;
        counted.argument_bytes -= bytes;
        reply(std::move(outcome));
    });

    // Calls arrive here in the page's order; the player's lane keeps it, other workers may not.
    auto& workers = spec->lane == Lane::Player ? m_player_lane : m_workers;
    workers.submit([this, spec, call = std::move(call), answer]() mutable {
        auto outcome = run(*spec, call);
        // Queued before the lane's next command runs, so the page also hears the answers in the order it asked.
        m_shell.post_to_ui([answer, outcome = std::move(outcome)] { (*answer)(outcome); });
    });
}

Status CommandSurface::run(CommandSpec const& spec, PageCall const& call)
{
    // A call of a document that has gone does nothing: not even a play queued before the navigation.
    if (!is_current(call.window_label, call.document))
        return fail("the page has gone");
    // The only reading of the argument text; the commands take their records from this document.
    auto document = parse_json_strict(call.args_json);
    if (!document)
        return fail("invalid page call");
    TRY(check_arguments(spec, document->root()));
    CommandContext context { m_state, m_shell, call.window_label, call.document, document->root() };
    try {
        return spec.run(context);
    } catch (...) {
        // A command must not take its worker down with it; the page falls back as on any failure.
        return fail("internal error");
    }
}

bool CommandSurface::is_current(std::string const& window_label, uint64_t document)
{
    std::lock_guard guard(m_documents_mutex);
    auto found = m_documents.find(window_label);
    return (found == m_documents.end() ? 0 : found->second) == document;
}

void CommandSurface::new_document(std::string const& window_label, uint64_t document)
{
    {
        std::lock_guard guard(m_documents_mutex);
        m_documents[window_label] = document;
    }
    if (window_label != main_window_label)
        return;
    // At once on a worker, and again behind the calls already on the player's lane: a play of the old
    // document that was under way when it went may store its player after the first end looked.
    auto player = m_state.player;
    m_workers.submit([player, document] { end_playback_of_documents_before(*player, document); });
    m_player_lane.submit([player, document] { end_playback_of_documents_before(*player, document); });
}

}
