#include "bridge/page_commands.h"

#include "bridge/player_page_check.h"
#include "bridge/window_commands.h"
#include "player/small_mode.h"
#include "player/timing_log.h"

namespace tideloom {

namespace {

// Runs the player-page check first; a failing check leaves the command without any effect.
std::function<Status(CommandContext&)> on_player_page(std::function<Status(CommandContext&)> run)
{
    return [run = std::move(run)](CommandContext& context) -> Status {
        if (auto check = check_player_page(context.shell, context.window_label, context.state); !check)
            return check;
        return run(context);
    };
}

}

std::vector<CommandSpec> page_commands()
{
    using enum ArgumentType;
    return {
        { "native_play", { { "request", Record } }, on_player_page([](CommandContext&) -> Status {
             // Native playback is not part of this build yet: answer as when libmpv is missing, so the
             // page plays the stream itself.
             return fail("unavailable");
         }) },
        { "native_subtitles", { { "request", Record } }, on_player_page([](CommandContext&) -> Status {
             // Nothing plays natively, so there is no player to hand tracks to.
             return {};
         }) },
        { "native_mini_rect", { { "rect", Record } }, on_player_page([](CommandContext& context) -> Status {
             if (!is_small(*context.state.player))
                 timing_line("mini_rect ignored: not small");
             return {};
         }) },
        { "native_mini_expand", {}, on_player_page([](CommandContext& context) { return expand(*context.state.player); }) },
        { "native_mini_stop", {}, on_player_page([](CommandContext& context) -> Status {
             stop_small(*context.state.player);
             return {};
         }) },
        { "native_key", { { "key", Text } }, on_player_page([](CommandContext&) -> Status {
             // No player to send the key to; the page cannot tell this from a delivered key.
             return {};
         }) },
        { "ui_language", { { "code", Text } }, on_player_page([](CommandContext& context) {
             return store_ui_language(context.state, context.args.at("code").get<std::string>());
         }) },
        { "page_ready", {}, [](CommandContext& context) { return page_ready(context.state); } },
        { "element_fullscreen", { { "on", Boolean } }, [](CommandContext& context) {
             return element_fullscreen(context.state, context.shell, context.window_label, context.args.at("on").get<bool>());
         } },
        { "toggle_fullscreen", {}, [](CommandContext& context) -> Status {
             toggle_main_fullscreen(context.shell);
             return {};
         } },
    };
}

}
