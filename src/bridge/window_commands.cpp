#include "bridge/window_commands.h"

#include "bridge/app_state.h"
#include "player/small_mode.h"
#include "records/identity.h"
#include "records/timing_log.h"
#include "records/user_folder.h"
#include "shell/shell.h"

namespace tideloom {

void toggle_main_fullscreen(Shell& shell) { shell.toggle_fullscreen(main_window_label); }

Status page_ready(AppState& state)
{
    // A small picture never outlives the document that placed it.
    stop_small(*state.player);
    if (!state.page_ready_logged.exchange(true))
        timing_ms("page_ready_ms", since_process_start());
    return {};
}

Status element_fullscreen(AppState& state, Shell& shell, std::string_view window_label, bool on)
{
    // Held across the window calls so that two calls never interleave.
    auto saved = state.fullscreen_before_element.lock();
    if (!saved)
        return fail("busy");
    if (on) {
        if (!**saved)
            **saved = shell.is_fullscreen(window_label).value_or(false);
        shell.set_fullscreen(window_label, true);
    } else if (auto before = std::exchange(**saved, std::nullopt)) {
        shell.set_fullscreen(window_label, *before);
    }
    return {};
}

Status store_ui_language(AppState& state, std::string_view code)
{
    auto language = normalise_language_code(code);
    if (language.empty())
        return {};
    if (auto current = state.ui_language.lock())
        **current = language;
    // The file is a convenience for the next launch; failing to write it changes nothing now. Pages send
    // their language often, so a file that holds it already costs no write and flush.
    if (state.user_folder && read_file_contents(*state.user_folder / "ui_language") != language)
        (void)write_ui_language(*state.user_folder, language);
    return {};
}

}
