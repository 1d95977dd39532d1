#pragma once

// Commands about the main window and the page rather than a stream.

#include "base/result.h"

#include <string_view>

namespace tideloom {

class Shell;
struct AppState;

// Flips the main window between fullscreen and windowed; used by F11 and the player's own button.
void toggle_main_fullscreen(Shell& shell);

Status page_ready(AppState& state);
// The page's element went fullscreen (`on`) or left it: the window follows, and afterwards returns to
// the state it had before. Queued to the UI thread; always succeeds.
Status element_fullscreen(AppState& state, Shell& shell, std::string_view window_label, bool on);
// Stores the page's interface language (normalised) in memory and in the per-user folder.
Status store_ui_language(AppState& state, std::string_view code);

}
