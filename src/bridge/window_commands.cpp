#include "bridge/window_commands.h"

#include "bridge/app_state.h"
#include "player/small_mode.h"
#include "records/identity.h"
#include "records/timing_log.h"
#include "records/user_folder.h"
#include "shell/shell.h"

#include <string>
#include <utility>

namespace tideloom {

// Asked and set in one task on the UI thread, so that nothing changes the window between the two.
void toggle_main_fullscreen(Shell& shell)
{
    shell.post_to_ui([&shell] { shell.toggle_fullscreen(main_window_label); });
}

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
    // One task on the UI thread asks the window, saves its state and sets it. The saved state is that
    // thread's alone, so two calls never interleave and no lock is held while the window is asked. The
    // answer is queued behind the task on the same queue: the page hears it once the window was set.
    shell.post_to_ui([&state, &shell, label = std::string(window_label), on] {
        auto& saved = state.fullscreen_before_element;
        if (on) {
            if (!saved)
                saved = shell.is_fullscreen(label).value_or(false);
            shell.set_fullscreen(label, true);
        } else if (auto before = std::exchange(saved, std::nullopt)) {
            shell.set_fullscreen(label, *before);
        }
    });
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
