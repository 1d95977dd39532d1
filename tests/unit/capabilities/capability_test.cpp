/*
 * Checks how permissions and capabilities become a table that decides whether a command may be
 * called from a given window and document. The manifest turns command names into allow and deny
 * permissions, a capability picks some of them by identifier, and GrantTable::build joins the two
 * or fails. Most tests start from the same short command list, then change the capability or vary
 * the call put to authorize. URL patterns are also tested alone, since the document check depends
 * on how scheme, host and port are compared.
 */
#include "capabilities/capability.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace tideloom {
namespace {

// Some of the program's command names; the command table supplies the real list.
std::vector<std::string> const commands { "native_play", "native_mini_expand", "native_key", "page_ready", "ui_language", "toggle_fullscreen" };

// The table that grants each listed command to the main window; tests that need a different
// capability build their own.
GrantTable main_table()
{
    auto table = GrantTable::build(permission_manifest(commands), { main_capability(commands) });
    EXPECT_TRUE(table.ok());
    return std::move(table).value();
}

// Underscores become hyphens behind an "allow-" or "deny-" prefix. The loop then requires both
// forms for each command, each pointing back to the command's original spelling.
TEST(Permissions, IdentifiersFollowTheCommandNames)
{
    EXPECT_EQ(permission_identifier("native_mini_expand", true), "allow-native-mini-expand");
    EXPECT_EQ(permission_identifier("page_ready", false), "deny-page-ready");

    auto manifest = permission_manifest(commands);
    for (auto const& command : commands) {
        for (bool allow : { true, false }) {
            auto id = permission_identifier(command, allow);
            auto found = std::find_if(manifest.begin(), manifest.end(), [&](Permission const& p) { return p.identifier == id; });
            // Has to stop the test here, because the next lines dereference the iterator.
            ASSERT_NE(found, manifest.end()) << id;
            EXPECT_EQ(found->command, command);
            EXPECT_EQ(found->allows, allow);
        }
    }
}

TEST(GrantTable, GrantsExactlyTheCommandsItIsGiven)
{
    auto granted = main_table().granted_commands();
    std::vector<std::string> expected = commands;
    // granted_commands gives its names in sorted order, so the expected list is sorted too.
    // Comparing whole lists catches an extra grant as well as a missing one.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(granted, expected);
}

// One unknown identifier fails the whole build instead of being skipped, and the error names it so
// that the wrong entry can be found.
TEST(GrantTable, RefusesAPermissionTheManifestDoesNotDefine)
{
    auto capability = main_capability(commands);
    capability.permissions.push_back("allow-window-close");
    auto table = GrantTable::build(permission_manifest(commands), { capability });
    ASSERT_FALSE(table.ok());
    EXPECT_NE(table.error().find("allow-window-close"), std::string::npos);
}

TEST(GrantTable, DenyPermissionsGrantNothing)
{
    auto capability = main_capability(commands);
    // Replaces the whole list, leaving a single deny. The manifest defines that identifier, so the
    // build succeeds, but nothing is allowed and page_ready is refused even from a window and
    // document that otherwise pass.
    capability.permissions = { "deny-page-ready" };
    auto table = GrantTable::build(permission_manifest(commands), { capability });
    ASSERT_TRUE(table.ok());
    EXPECT_FALSE(table->authorize("page_ready", "main", "https://player.tideloom.tv/webplayer/").ok());
}

// One call put to the table, with the decision expected for it.
struct CallCase {
    char const* command;
    char const* window;
    char const* document;
    bool granted;
};

TEST(GrantTable, DecidesCallsByCommandWindowAndDocument)
{
    auto table = main_table();
    // Path, query and fragment do not matter, host case is ignored, and an explicit :443 equals
    // the https default. The host is compared whole, so a longer name that merely begins with the
    // player's host is refused. The last two rows have an accepted window and document but a
    // command outside the list.
    CallCase const cases[] = {
        { "native_play", "main", "https://player.tideloom.tv/webplayer/", true },
        { "ui_language", "main", "https://player.tideloom.tv/any/path?q=1#x", true },
        { "native_key", "main", "https://player.tideloom.tv:443/webplayer/", true },
        { "page_ready", "main", "https://PLAYER.tideloom.tv/", true },
        { "toggle_fullscreen", "main", "tideloom://localhost/index.html?to=x", true },
        { "native_play", "main", "tideloom://localhost/index.html", true },
        { "native_play", "main", "tideloom://other/index.html", false },
        { "native_play", "main", "tideloom://localhost:8080/index.html", false },
        { "native_play", "main", "tideloom:index.html", false },
        { "native_play", "main", "http://localhost/index.html", false },
        { "native_play", "main", "http://player.tideloom.tv/webplayer/", false },
        { "native_play", "main", "https://player.tideloom.tv:8443/webplayer/", false },
        { "native_play", "main", "https://other.example/webplayer/", false },
        { "native_play", "main", "https://player.tideloom.tv.evil.example/", false },
        { "page_ready", "main", "about:blank", false },
        { "page_ready", "main", "data:text/html,hi", false },
        { "page_ready", "main", "not a url", false },
        { "native_play", "other", "https://player.tideloom.tv/webplayer/", false },
        { "native_play", "main", "", false },
        { "plugin:dialog|message", "main", "https://player.tideloom.tv/webplayer/", false },
        { "open_external", "main", "tideloom://localhost/index.html", false },
    };
    for (auto const& c : cases) {
        auto decision = table.authorize(c.command, c.window, c.document);
        EXPECT_EQ(decision.ok(), c.granted) << c.command << " " << c.window << " " << c.document;
        if (!decision.ok()) {
            EXPECT_NE(decision.error().find(c.command), std::string::npos) << "refusal names the command: " << decision.error();
        }
    }
}

TEST(UrlPattern, MatchesOnlyTheDefaultPortOfTheHost)
{
    EXPECT_TRUE(matches_url_pattern("https://h.example/*", "https://h.example/"));
    EXPECT_TRUE(matches_url_pattern("https://h.example/*", "https://user:pw@h.example/a/b?c#d"));
    EXPECT_FALSE(matches_url_pattern("https://h.example/*", "https://h.example:444/"));
    EXPECT_FALSE(matches_url_pattern("https://h.example/*", "wss://h.example/"));
    EXPECT_FALSE(matches_url_pattern("https://h.example/x", "https://h.example/x"));
}

}
}
