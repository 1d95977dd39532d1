/*
 * Checks text built for web pages: the script that carries an origin in a string literal, and the
 * start page's address and HTML with the placeholder filled in.
 */
#include "bridge/bridge_script.h"

#include "assets/start_page.h"

#include <gtest/gtest.h>

namespace tideloom {
namespace {

TEST(BridgeScriptText, TheOriginCannotEndItsStringLiteral)
{
    // The quote, backslash, newline and carriage return are dropped rather than escaped, which
    // leaves a plain origin between the quotes.
    auto script = bridge_script("https://pla\"yer\\.exam\nple\r.tv");
    EXPECT_NE(script.find("\"https://player.example.tv\""), std::string::npos);
    EXPECT_EQ(script.find("__TIDELOOM_ORIGIN__"), std::string::npos);
}

TEST(StartPage, AddressCarriesThePlayerPageFormEncoded)
{
    EXPECT_EQ(start_page_url("https://player.tideloom.tv/webplayer/"),
        "tideloom://localhost/index.html?to=https%3A%2F%2Fplayer.tideloom.tv%2Fwebplayer%2F");
    // A space becomes + and é its two UTF-8 bytes, %C3%A9; the encoded & keeps y inside the to
    // parameter.
    EXPECT_EQ(start_page_url("https://player.tideloom.tv/a b?x=1&y=é"),
        "tideloom://localhost/index.html?to=https%3A%2F%2Fplayer.tideloom.tv%2Fa+b%3Fx%3D1%26y%3D%C3%A9");
}

TEST(StartPage, ServedWithThisBuildsHost)
{
    auto html = start_page_html();
    EXPECT_EQ(html.find("__TIDELOOM_PLAYER_HOST__"), std::string::npos);
    EXPECT_NE(html.find("https://player.tideloom.tv/"), std::string::npos);
}

}
}
