/*
 * Fills the player host into the embedded offline page and builds that page's local address, which
 * carries the player page's URL in its query.
 */
#include "assets/start_page.h"

#include "base/text.h"
#include "base/url.h"
#include "embedded/start_page.h"
#include "records/identity.h"

namespace tideloom {

std::string start_page_html()
{
    return replace_all(embedded::start_page, "__TIDELOOM_PLAYER_HOST__", player_host);
}

std::string start_page_url(std::string_view player_page_url)
{
    return local_origin() + std::string(start_page_path) + "?" + form_urlencode({ { "to", std::string(player_page_url) } });
}

}
