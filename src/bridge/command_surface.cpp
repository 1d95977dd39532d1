#include "bridge/command_surface.h"

#include "base/worker_pool.h"
#include "shell/shell.h"

#include <algorithm>
#include <exception>
#include <memory>

namespace tideloom {

namespace {

bool has_type(nlohmann::json const& value, ArgumentType type)
{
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

Result<nlohmann::json> take_arguments(CommandSpec const& spec, nlohmann::json const& args)
{
    auto taken = nlohmann::json::object();
    std::string const command(spec.name);
    for (auto const& argument : spec.arguments) {
        std::string const name(argument.name);
        auto value = args.is_object() ? args.find(name) : args.end();
        if (!args.is_object() || value == args.end())
            return fail("command " + command + " missing required argument `" + name + "`");
        if (!has_type(*value, argument.type))
            return fail("command " + command + " invalid argument `" + name + "`: expected " + type_name(argument.type));
        taken[name] = *value;
    }
    return taken;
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
    auto parsed = nlohmann::json::parse(call.args_json, nullptr, false);
    if (parsed.is_discarded()) {
        reply(fail("invalid page call"));
        return;
    }
    auto arguments = take_arguments(*spec, parsed);
    if (!arguments) {
        reply(fail(arguments.error()));
        return;
    }

    // Calls arrive here in the page's order; the player's lane keeps it, other workers may not.
    auto& workers = spec->lane == Lane::Player ? m_player_lane : m_workers;
    auto shared_reply = std::make_shared<PageReply>(std::move(reply));
    workers.submit([this, spec, label = std::move(call.window_label), args = std::move(arguments).value(), shared_reply] {
        CommandContext context { m_state, m_shell, label, args };
        Status outcome;
        try {
            outcome = spec->run(context);
        } catch (...) {
            // A command must not take its worker down with it; the page falls back as on any failure.
            outcome = fail("internal error");
        }
        // Queued before the lane's next command runs, so the page also hears the answers in the order it asked.
        m_shell.post_to_ui([shared_reply, outcome] { (*shared_reply)(outcome); });
    });
}

}
