#pragma once

// Which top-level navigations the main web view follows. The window stays on the player host and the
// program's own pages; other web addresses and mail links go to the system's default handler.

#include "records/navigation_decision.h"

#include <optional>
#include <string>
#include <string_view>

namespace tideloom {

NavigationDecision navigation_policy(std::string_view target, std::string_view player_origin);

// Tells the requests of one web page that load its top-level document apart from all others
// (sub-resources, embedded frames), and decides them, just before they are sent. WebKit names the
// address the main frame is loading before the request for it goes out; a server redirect of that
// request is followed from the address that answered with it. WebKit leaves the fragment out of
// requests.
struct TopLevelRequest {
    NavigationDecision decision;
    std::string address; // the document's address, with the fragment the request lacks
    bool operator==(TopLevelRequest const&) const = default;
};

class TopLevelRequests {
public:
    explicit TopLevelRequests(std::string player_origin) : m_player_origin(std::move(player_origin)) { }

    // The decision for a request, or nothing when it does not load the top-level document.
    std::optional<TopLevelRequest> decide(std::string_view main_frame_address, std::string_view request,
        std::optional<std::string_view> redirected_from = std::nullopt);

private:
    std::string m_player_origin;
    std::string m_admitted; // the last top-level request let through, whose redirects are top-level too
};

// Only the player's own pages may start media with sound without a click (as its web player expects
// of a browser tab the user opened for it); every other document needs one, as the web engine's
// default has it.
bool autoplay_with_sound(std::string_view target, std::string_view player_origin);

// New windows are never created; http, https and mailto requests go to the default handler instead.
// Returns true when the URL is to be opened externally.
bool new_window_opens_externally(std::string_view target);

}
