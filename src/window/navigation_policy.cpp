#include "window/navigation_policy.h"

#include "app/constants.h"
#include "base/url.h"

namespace tideloom {

NavigationDecision navigation_policy(std::string_view target, std::string_view player_origin)
{
    auto url = Url::parse(target);
    if (!url)
        return NavigationDecision::Refuse;
    auto const& scheme = url->scheme();
    if (scheme == "mailto")
        return NavigationDecision::OpenExternally;
    if (scheme == "http" || scheme == "https") {
        if (url->origin() == player_origin)
            return NavigationDecision::Allow;
        if (url->hostname() == local_host)
            return NavigationDecision::Allow;
        return NavigationDecision::OpenExternally;
    }
    if (scheme == local_scheme)
        return NavigationDecision::Allow;
    if (scheme == "about" || scheme == "data" || scheme == "blob")
        return NavigationDecision::Allow;
    return NavigationDecision::Refuse;
}

bool new_window_opens_externally(std::string_view target)
{
    auto url = Url::parse(target);
    if (!url)
        return false;
    auto const& scheme = url->scheme();
    return scheme == "http" || scheme == "https" || scheme == "mailto";
}

}
