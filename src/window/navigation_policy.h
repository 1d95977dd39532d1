#pragma once

// Which top-level navigations the main web view follows. The window stays on the player host and the
// program's own pages; other web addresses and mail links go to the system's default handler.

#include "shell/shell.h"

#include <string_view>

namespace tideloom {

NavigationDecision navigation_policy(std::string_view target, std::string_view player_origin);

// New windows are never created; http, https and mailto requests go to the default handler instead.
// Returns true when the URL is to be opened externally.
bool new_window_opens_externally(std::string_view target);

}
