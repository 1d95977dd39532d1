#pragma once

#include "base/result.h"

#include <string_view>

namespace tideloom {

class Shell;
struct AppState;

// The second gate of seven commands: passes only when the calling web view shows a document of the
// player origin right now (not the frame the call came from). Waits for the UI thread's answer.
Status check_player_page(Shell& shell, std::string_view window_label, AppState const& state);

}
