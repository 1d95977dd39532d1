/*
 * Checks how environment variables are read, both as text and as on/off switches. The tests share
 * one variable name and set it through ScopedEnv, which puts the earlier state back when its scope
 * ends, so one row cannot leak into the next.
 */
#include "base/environment.h"

#include "../support/scoped_env.h"

#include <gtest/gtest.h>

namespace tideloom {
namespace {

using test::ScopedEnv;

constexpr char const* variable = "TIDELOOM_TEST_VARIABLE";

// A value that is not well-formed UTF-8 reads as unset rather than being repaired. Valid text
// comes back untouched, with its padding.
TEST(ReadEnv, GivesValidUtf8ValuesAndTreatsTheRestAsUnset)
{
    struct Case {
        std::optional<std::string> value;
        std::optional<std::string> expected;
    };
    Case const cases[] = {
        { std::nullopt, std::nullopt },
        { "", "" },
        { "some value", "some value" },
        { " padded ", " padded " },
        { "Gy\xc3\xb6rgy", "Gy\xc3\xb6rgy" },
        { "\xff", std::nullopt },
        { "abc\xc3", std::nullopt },       // cut short in a sequence
        { "\xed\xa0\x80", std::nullopt },  // an encoded surrogate
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.value.value_or("(unset)"));
        // Has to be a named object: a temporary would restore the variable before read_env looks
        // at it.
        ScopedEnv env(variable, c.value);
        EXPECT_EQ(read_env(variable), c.expected);
    }
}

// The comparison is with the exact text, without trimming or number parsing, so "01" and "1\n"
// stay off.
TEST(EnvSwitchOn, OnlyExactlyOneSwitchesOn)
{
    struct Case {
        std::optional<std::string> value;
        bool on;
    };
    Case const cases[] = {
        { "1", true },
        { std::nullopt, false },
        { "", false },
        { "0", false },
        { "true", false },
        { "yes", false },
        { " 1", false },
        { "1 ", false },
        { "11", false },
        { "01", false },
        { "1\n", false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.value.value_or("(unset)"));
        ScopedEnv env(variable, c.value);
        EXPECT_EQ(env_switch_on(variable), c.on);
    }
}

// Guards undo in reverse order: the inner one brings back "before", then the outer one the unset
// state the test started from.
TEST(ScopedEnv, PutsTheOldValueBack)
{
    {
        ScopedEnv outer(variable, "before");
        {
            ScopedEnv inner(variable, std::nullopt);
            EXPECT_EQ(std::getenv(variable), nullptr);
        }
        EXPECT_STREQ(std::getenv(variable), "before");
    }
    EXPECT_EQ(std::getenv(variable), nullptr);
}

}
}
