/*
 * Parses an address and sorts it by scheme and origin: load it here, hand it to the system, or
 * refuse it. TopLevelRequests first works out whether a request loads the top-level document, then
 * puts it to navigation_policy. It remembers the last one allowed, so calls must come in the order
 * the requests go out.
 */
#include "window/navigation_policy.h"

#include "base/url.h"
#include "records/identity.h"

namespace tideloom {

namespace {

// Without a '#', find gives npos and substr keeps the whole address.
std::string_view without_fragment(std::string_view address) { return address.substr(0, address.find('#')); }

}

NavigationDecision navigation_policy(std::string_view target, std::string_view player_origin)
{
    auto url = Url::parse(target);
    if (!url)
        return NavigationDecision::Refuse;
    auto const& scheme = url->scheme();
    if (scheme == "mailto")
        return NavigationDecision::OpenExternally;
    // Web pages on localhost are local services like any other host: the program's own pages are on
    // its scheme, never on http.
    if (scheme == "http" || scheme == "https")
        return url->origin() == player_origin ? NavigationDecision::Allow : NavigationDecision::OpenExternally;
    // Another host or an explicit port on this scheme is refused, not handed to the system.
    if (scheme == local_scheme)
        return url->hostname() == local_host && url->port().empty() ? NavigationDecision::Allow : NavigationDecision::Refuse;
    if (scheme == "about" || scheme == "data" || scheme == "blob")
        return NavigationDecision::Allow;
    return NavigationDecision::Refuse;
}

std::optional<TopLevelRequest> TopLevelRequests::decide(std::string_view main_frame_address, std::string_view request,
    std::optional<std::string_view> redirected_from)
{
    // An empty address matches nothing, so m_admitted has no effect before the first allowed
    // request.
    auto same = [](std::string_view a, std::string_view b) { return !a.empty() && without_fragment(a) == without_fragment(b); };
    bool for_main_frame_address = same(main_frame_address, request);
    // For a chain A to B to C, the main frame may still name A; B, kept in m_admitted, ties C to
    // it.
    bool redirect_of_top_level = redirected_from && (same(main_frame_address, *redirected_from) || same(m_admitted, *redirected_from));
    if (!for_main_frame_address && !redirect_of_top_level)
        return std::nullopt;
    auto decision = navigation_policy(request, m_player_origin);
    if (decision == NavigationDecision::Allow)
        m_admitted = request;
    return TopLevelRequest { decision, std::string(for_main_frame_address ? main_frame_address : request) };
}

bool autoplay_with_sound(std::string_view target, std::string_view player_origin)
{
    auto url = Url::parse(target);
    return url && url->scheme() == "https" && url->origin() == player_origin;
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
