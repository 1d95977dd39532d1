/*
 * Builds the one table that ties each page command to its arguments, its handler and its lane, and
 * derives the permission grants from that same table, so a row added here is granted without a
 * second list to keep in step. A handler runs on a worker thread, after the command surface has
 * checked the declared arguments. It turns the record into a typed value, or refuses the call with
 * the reader's error text, and then hands over to the player or window functions.
 */
#include "bridge/page_commands.h"

#include "base/json_reader.h"
#include "bridge/player_page_check.h"
#include "bridge/window_commands.h"
#include "player/mini_rect.h"
#include "player/native_key.h"
#include "player/native_play.h"
#include "player/native_subtitles.h"
#include "player/small_mode.h"
#include "player/subtitles.h"
#include "records/timing_log.h"

#include <nlohmann/json.hpp>

namespace tideloom {

namespace {

// Runs the player-page check first; a failing check leaves the command without any effect.
std::function<Status(CommandContext&)> on_player_page(std::function<Status(CommandContext&)> run)
{
    // The check is made when the command runs, not when the call is queued, so a call that waited
    // while the web view moved to another origin is refused. It can hold up the worker until the
    // UI thread has answered.
    return [run = std::move(run)](CommandContext& context) -> Status {
        TRY(check_player_page(context.shell, context.window_label, context.state));
        return run(context);
    };
}

// The reading of the call's text holds the record already: it goes to the command as it is.
template<typename Read>
Status with_record(CommandContext& context, std::string_view name, Read read)
{
    // Dereferenced without a test, so `name` must be spelled exactly as in the command's own row:
    // only declared arguments are known to be there.
    return read(*context.args.member(name));
}

// A declared text or boolean argument, present and of its type (the surface checked both).
std::string text_argument(CommandContext const& context, std::string_view name)
{
    return context.args.member(name)->json().get<std::string>();
}

}

std::vector<std::string> command_names(std::vector<CommandSpec> const& commands)
{
    std::vector<std::string> names;
    for (auto const& command : commands)
        names.emplace_back(command.name);
    return names;
}

Result<GrantTable> page_command_grants(std::vector<CommandSpec> const& commands)
{
    // Manifest and capability are built from the same names, so every permission the capability
    // lists is defined and the build finds them all.
    auto names = command_names(commands);
    return GrantTable::build(permission_manifest(names), { main_capability(names) });
}

std::vector<CommandSpec> page_commands()
{
    using enum ArgumentType;
    // A row that names no lane gets Lane::Any, where order between calls is not kept.
    return {
        { "native_play", { { "request", Record } }, on_player_page([](CommandContext& context) {
             // The document number goes along with the play, since playback is later ended by
             // comparing documents when the page is replaced.
             return with_record(context, "request", [&](JsonValue request) { return native_play(context.state.player, request, context.document); });
         }), Lane::Player },
        { "native_subtitles", { { "request", Record } }, on_player_page([](CommandContext& context) {
             return with_record(context, "request", [&](JsonValue value) -> Status {
                 auto request = read_subtitle_request(value);
                 if (!request)
                     return fail("command native_subtitles invalid argument `request`: " + request.error());
                 // Success here means only that the request could be read; the handover reports
                 // nothing back to the page.
                 hand_subtitles_to_player(*context.state.player, filter_subtitles(std::move(request).value(), context.state.player_origin));
                 return {};
             });
         }), Lane::Player },
        { "native_mini_rect", { { "rect", Record } }, on_player_page([](CommandContext& context) {
             return with_record(context, "rect", [&](JsonValue value) -> Status {
                 auto rect = read_mini_rect(value);
                 if (!rect)
                     return fail("command native_mini_rect invalid argument `rect`: " + rect.error());
                 place_small_picture(*context.state.player, *rect);
                 return {};
             });
         }), Lane::Player },
        { "native_mini_expand", {}, on_player_page([](CommandContext& context) { return expand(context.state.player); }), Lane::Player },
        { "native_mini_stop", {}, on_player_page([](CommandContext& context) -> Status {
             stop_small(*context.state.player);
             return {};
         }), Lane::Player },
        // Keys keep the faster lane: each reaches the player that is current when it arrives.
        { "native_key", { { "key", Text } }, on_player_page([](CommandContext& context) {
             return native_key(*context.state.player, text_argument(context, "key"));
         }) },
        { "ui_language", { { "code", Text } }, on_player_page([](CommandContext& context) {
             return store_ui_language(context.state, text_argument(context, "code"));
         }) },
        { "page_ready", {}, [](CommandContext& context) { return page_ready(context.state); }, Lane::Player },
        { "element_fullscreen", { { "on", Boolean } }, [](CommandContext& context) {
             // No player-page check on this command: the grants alone decide, so the program's own
             // pages may call it too.
             return element_fullscreen(context.state, context.shell, context.window_label, context.args.member("on")->json().get<bool>());
         } },
        { "toggle_fullscreen", {}, [](CommandContext& context) -> Status {
             // Acts on the main window whichever window called, and returns before the window has
             // changed.
             toggle_main_fullscreen(context.shell);
             return {};
         } },
    };
}

}
