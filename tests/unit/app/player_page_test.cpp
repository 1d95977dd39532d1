/*
 * Checks which page the player opens when a variable may name another one. The choice depends on
 * the value's origin: a match means the value is used, anything else falls back silently to the
 * default page. The table tests the choice itself, and the second test goes through the
 * environment.
 */
#include "app/config.h"

#include "records/identity.h"
#include "../support/scoped_env.h"

#include <gtest/gtest.h>

namespace tideloom {
namespace {

using test::ScopedEnv;

std::string const host(player_host);

TEST(PlayerPage, OnlyAUrlOnThePlayerOriginReplacesTheDefault)
{
    struct Case {
        std::optional<std::string> value;
        bool used;
    };
    // Scheme, host and port must all match. Port 443 is the https default and drops out of the
    // origin, while 8443 stays and differs.
    Case const cases[] = {
        { "https://" + host + "/webplayer/?channel=7#live", true },
        { "https://" + host + "/other/path", true },
        { "https://" + host, true },
        { "https://" + host + ":443/x", true },
        { "HTTPS://" + host + "/x", true },
        // The origin leaves out user info, so it does not keep the value from being used.
        { "https://user:secret@" + host + "/x", true },
        { std::nullopt, false },
        { "", false },
        { "http://" + host + "/webplayer/", false },
        { "https://" + host + ":8443/webplayer/", false },
        { "https://other.example/webplayer/", false },
        { "https://" + host + ".example/webplayer/", false },
        { "https://sub." + host + "/webplayer/", false },
        { "wss://" + host + "/", false },
        { "not a url", false },
        { "/webplayer/", false },
        { "data:text/html,hello", false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.value.value_or("(unset)"));
        PlayerPage page = choose_player_page(c.value);
        EXPECT_EQ(page.url, c.used ? *c.value : default_player_page_url());
        // The origin stays the player's even when the value was refused.
        EXPECT_EQ(page.origin, player_host_origin());
    }
}

TEST(PlayerPage, ReadsTheVariable)
{
    ScopedEnv env("TIDELOOM_PLAYER_URL", std::nullopt);
    PlayerPage page = read_player_page();
    EXPECT_EQ(page.url, default_player_page_url());
    EXPECT_EQ(page.origin, "https://" + host);

    env.set("https://" + host + "/beta/?debug=1");
    EXPECT_EQ(read_player_page().url, "https://" + host + "/beta/?debug=1");

    // Not valid UTF-8: counts as unset.
    env.set("https://" + host + "/beta/\xff");
    EXPECT_EQ(read_player_page().url, default_player_page_url());
}

}
}
