/*
 * Asks the shell for the web view's address and compares origins; an address that can't be had or
 * parsed refuses the call.
 */
#include "bridge/player_page_check.h"

#include "base/url.h"
#include "bridge/app_state.h"
#include "shell/shell.h"

namespace tideloom {

Status check_player_page(Shell& shell, std::string_view window_label, AppState const& state)
{
    TRY_ASSIGN(auto address, shell.web_view_url(window_label));
    TRY_ASSIGN(auto url, Url::parse(address));
    if (url.origin() != state.player_origin)
        return fail("not the player page");
    return {};
}

}
