/*
 * Checks how launch_token picks from two optional strings: a non-empty first one wins, then a
 * non-empty second one, otherwise there is no token. The flag beside the text is true for the
 * first source and false for the second.
 */
#include "shell/startup_token.h"

#include <gtest/gtest.h>

namespace tideloom {
namespace {

TEST(LaunchToken, IsTheLaunchersTokenWhicheverWayItCame)
{
    struct Case {
        char const* what;
        std::optional<std::string> desktop_startup_id;
        std::optional<std::string> activation_token;
        std::optional<LaunchToken> expected;
    };
    // An optional holding "" still has a value, so a check of has_value alone would take the empty
    // first string and lose 9f1c-token.
    Case const cases[] = {
        { "an X11 launcher: GTK read it", "launcher-42_TIME1234", std::nullopt, LaunchToken { "launcher-42_TIME1234", true } },
        { "a Wayland launcher: the shell hands it on", std::nullopt, "9f1c-token", LaunchToken { "9f1c-token", false } },
        { "both: the X11 one, which GTK sends anyway", "launcher-42_TIME1234", "9f1c-token",
            LaunchToken { "launcher-42_TIME1234", true } },
        { "an empty X11 id does not hide the Wayland token", "", "9f1c-token", LaunchToken { "9f1c-token", false } },
        { "empty values are no token", "", "", std::nullopt },
        { "started by hand", std::nullopt, std::nullopt, std::nullopt },
    };
    for (auto const& c : cases)
        EXPECT_EQ(launch_token(c.desktop_startup_id, c.activation_token), c.expected) << c.what;
}

}
}
