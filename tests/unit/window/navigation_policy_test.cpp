#include "window/navigation_policy.h"

#include <gtest/gtest.h>

namespace tideloom {
namespace {

constexpr char const* origin = "https://player.tideloom.tv";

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
        { "http://localhost/index.html", Allow },
        { "https://localhost:1234/", Allow },
        { "mailto:someone@example.com", OpenExternally },
        { "tideloom://localhost/index.html?to=x", Allow },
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

}
}
