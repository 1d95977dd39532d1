/*
 * Checks what the window does with an address: load it, hand it to another program or refuse it;
 * also which requests belong to the top-level document, which new-window links go outside and
 * which pages may start sound. Most tests walk a table and print the address of a case that fails.
 * The player's origin is the yardstick except for new windows, whose rule gets the address alone.
 * TopLevelRequests also remembers what it has decided, so the hops of a redirect must reach it in
 * order.
 */
#include "window/navigation_policy.h"

#include <gtest/gtest.h>

namespace tideloom {
namespace {

constexpr char const* origin = "https://player.tideloom.tv";

// An address is the player's when scheme, host and port agree with the origin, so :443 and
// capitals in the host still match. The host must match as a whole:
// player.tideloom.tv.evil.example starts with the origin's text and yet goes outside. On the
// program's own scheme the host must be exactly "localhost" with no port, and there even capitals
// are refused. Text that is no address, the empty string included, is refused.
TEST(NavigationPolicy, DecidesEveryRuleAndScheme)
{
    using enum NavigationDecision;
    struct Case {
        char const* target;
        NavigationDecision expected;
    } const cases[] = {
        { "https://player.tideloom.tv/webplayer/", Allow },
        { "https://player.tideloom.tv/other/path?q=1#f", Allow },
        { "https://player.tideloom.tv:443/webplayer/", Allow },
        { "HTTPS://Player.TideLoom.tv/x", Allow },
        { "http://player.tideloom.tv/webplayer/", OpenExternally },
        { "https://player.tideloom.tv:8443/", OpenExternally },
        { "https://other.example/", OpenExternally },
        { "https://player.tideloom.tv.evil.example/", OpenExternally },
        // Local web services are hosts like any other; the program's own pages are on its scheme.
        { "http://localhost/index.html", OpenExternally },
        { "https://localhost:1234/", OpenExternally },
        { "http://127.0.0.1/", OpenExternally },
        { "http://[::1]:8080/", OpenExternally },
        { "mailto:someone@example.com", OpenExternally },
        { "tideloom://localhost/index.html?to=x", Allow },
        { "tideloom://localhost", Allow },
        { "tideloom://other/index.html", Refuse },
        { "tideloom://localhost:8080/index.html", Refuse },
        { "tideloom://LOCALHOST/index.html", Refuse },
        { "tideloom:index.html", Refuse },
        { "about:blank", Allow },
        { "data:text/html,hello", Allow },
        { "blob:https://player.tideloom.tv/0b5e", Allow },
        { "ws://player.tideloom.tv/socket", Refuse },
        { "wss://player.tideloom.tv/socket", Refuse },
        { "file:///etc/passwd", Refuse },
        { "javascript:alert(1)", Refuse },
        { "tel:+3612345678", Refuse },
        { "ftp://player.tideloom.tv/", Refuse },
        { "steam://run/1", Refuse },
        { "not a url", Refuse },
        { "", Refuse },
    };
    for (auto const& c : cases)
        EXPECT_EQ(navigation_policy(c.target, origin), c.expected) << c.target;
}

constexpr char const* player = "https://player.tideloom.tv/webplayer/";

// A request counts when it has the main frame's address, fragment aside, or is a redirect of such
// a request. So "/p" belongs to a frame loading "/p#part", while app.js under the player's page
// does not count.
TEST(TopLevelRequests, DecidesOnlyTheRequestsThatLoadTheTopLevelDocument)
{
    using enum NavigationDecision;
    struct Case {
        char const* main_frame; // the address WebKit says the main frame is loading
        char const* request;
        // Null when the request is no redirect. The loop turns that into nullopt, as a string_view
        // must not be built from a null pointer.
        char const* redirected_from;
        // nullopt means that the request is not the document's and gets no decision, which is
        // different from Refuse.
        std::optional<TopLevelRequest> expected;
    } const cases[] = {
        { player, player, nullptr, TopLevelRequest { Allow, player } },
        { "https://elsewhere.example/p?x=1", "https://elsewhere.example/p?x=1", nullptr,
            TopLevelRequest { OpenExternally, "https://elsewhere.example/p?x=1" } },
        { "http://localhost/", "http://localhost/", nullptr, TopLevelRequest { OpenExternally, "http://localhost/" } },
        { "tideloom://other/index.html", "tideloom://other/index.html", nullptr,
            TopLevelRequest { Refuse, "tideloom://other/index.html" } },
        // WebKit keeps the fragment on the page's address but not on the request; the address handed
        // over keeps it.
        { "https://elsewhere.example/p#part", "https://elsewhere.example/p", nullptr,
            TopLevelRequest { OpenExternally, "https://elsewhere.example/p#part" } },
        // The page's own loads and its embedded frames' documents go their way.
        { player, "https://cdn.example/app.js", nullptr, std::nullopt },
        { player, "https://widget.example/frame.html", nullptr, std::nullopt },
        { player, "https://elsewhere.example/next", "https://cdn.example/old", std::nullopt },
        { "", "https://elsewhere.example/", nullptr, std::nullopt },
        // A server redirect of the document's request is the document's.
        { player, "https://elsewhere.example/next", player, TopLevelRequest { OpenExternally, "https://elsewhere.example/next" } },
        { player, "https://player.tideloom.tv/other/", player, TopLevelRequest { Allow, "https://player.tideloom.tv/other/" } },
    };
    for (auto const& c : cases) {
        // A fresh object for each case, so that no row can lean on a request remembered from an
        // earlier one.
        TopLevelRequests requests(origin);
        std::optional<std::string_view> from;
        if (c.redirected_from)
            from = c.redirected_from;
        EXPECT_EQ(requests.decide(c.main_frame, c.request, from), c.expected) << c.main_frame << " " << c.request;
    }
}

TEST(TopLevelRequests, FollowsAChainOfRedirects)
{
    // The page's address may still be the first one while the second redirect is on its way.
    TopLevelRequests requests(origin);
    // Passes the same main-frame address each time, so the later hops can be linked only by what
    // the object remembers.
    auto decision = [&](std::string_view request, std::optional<std::string_view> from = std::nullopt) {
        auto top_level = requests.decide(player, request, from);
        return top_level ? std::optional(top_level->decision) : std::nullopt;
    };
    EXPECT_EQ(decision(player), NavigationDecision::Allow);
    EXPECT_EQ(decision("https://player.tideloom.tv/hop", player), NavigationDecision::Allow);
    // /hop is not the main frame's address; it counts because the call before decided it as the
    // document's. The chain ends with this hand-over, so the redirect from /end below gets no
    // decision.
    EXPECT_EQ(decision("https://elsewhere.example/end", "https://player.tideloom.tv/hop"), NavigationDecision::OpenExternally);
    // A redirect answered to some other request is not followed.
    EXPECT_EQ(decision("https://elsewhere.example/x", "https://elsewhere.example/end"), std::nullopt);
}

// The scheme decides: http, https and mailto go outside, even for the player's own page.
// about:blank, which the main window may load, does not.
TEST(NewWindowPolicy, OpensOnlyWebAndMailLinksExternally)
{
    struct Case {
        char const* target;
        bool external;
    } const cases[] = {
        { "https://player.tideloom.tv/webplayer/", true },
        { "http://other.example/", true },
        { "mailto:a@b.example", true },
        { "tel:123", false },
        { "javascript:void(0)", false },
        { "about:blank", false },
        { "file:///tmp/x", false },
        { "", false },
    };
    for (auto const& c : cases)
        EXPECT_EQ(new_window_opens_externally(c.target), c.external) << c.target;
}

// Compares origins as the navigation rule does but is stricter about the rest: the start page,
// about:blank and data: pages may load in the window and still may not start sound.
TEST(AutoplayPolicy, OnlyThePlayersPagesMayStartSoundWithoutAClick)
{
    struct Case {
        char const* target;
        bool with_sound;
    } const cases[] = {
        { "https://player.tideloom.tv/webplayer/?a=b#top", true },
        { "https://player.tideloom.tv:443/account", true },
        { "http://player.tideloom.tv/webplayer/", false },
        { "https://player.tideloom.tv:8443/webplayer/", false },
        { "https://player.tideloom.tv.elsewhere.example/", false },
        { "tideloom://localhost/index.html", false },
        { "about:blank", false },
        { "data:text/html,x", false },
        { "", false },
    };
    for (auto const& c : cases)
        EXPECT_EQ(autoplay_with_sound(c.target, origin), c.with_sound) << c.target;
}

}
}
