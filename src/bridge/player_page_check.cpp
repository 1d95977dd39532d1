#include "bridge/player_page_check.h"

#include "base/url.h"
#include "bridge/app_state.h"
#include "shell/shell.h"

namespace tideloom {

Status check_player_page(Shell& shell, std::string_view window_label, AppState const& state)
{
    auto address = shell.web_view_url(window_label);
    if (!address)
        return fail(address.error());
    auto url = Url::parse(*address);
    if (!url)
        return fail(url.error());
    if (url->origin() != state.player_origin)
        return fail("not the player page");
    return {};
}

}
