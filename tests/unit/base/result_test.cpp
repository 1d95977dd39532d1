/*
 * Checks that TRY and TRY_ASSIGN leave a function at the first failure and otherwise hand on the
 * value. Small helpers succeed or fail on request, functions built from them use the macros, and
 * the tests compare the outcome with the steps that were reached.
 */
#include "base/result.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace tideloom {
namespace {

Result<int> try_number(bool ok) { return ok ? Result<int>(7) : fail("no number"); }

Status try_check(bool ok) { return ok ? Status() : fail("check failed"); }

// Each step runs only when the one before it succeeded; `steps` records how far it got.
Result<int> try_doubled(bool first_ok, bool second_ok, std::vector<std::string>& steps)
{
    // The failure of a Status leaves here as a Result<int>: only the error text has to carry over.
    TRY(try_check(first_ok));
    steps.push_back("checked");
    TRY_ASSIGN(int value, try_number(second_ok));
    steps.push_back("numbered");
    return value * 2;
}

TEST(ResultTest, TryPassesTheFirstFailureOnAndStopsThere)
{
    struct Case {
        bool first_ok;
        bool second_ok;
        char const* outcome; // the failure text, or "" for success
        std::vector<std::string> steps;
    };
    // In the last row both steps would fail, and the text of the first must win.
    std::vector<Case> const cases {
        { true, true, "", { "checked", "numbered" } },
        { false, true, "check failed", {} },
        { true, false, "no number", { "checked" } },
        { false, false, "check failed", {} },
    };
    for (auto const& c : cases) {
        std::vector<std::string> steps;
        auto result = try_doubled(c.first_ok, c.second_ok, steps);
        EXPECT_EQ(steps, c.steps);
        if (*c.outcome) {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error(), c.outcome);
        } else {
            ASSERT_TRUE(result);
            // The 7 from try_number, doubled.
            EXPECT_EQ(*result, 14);
        }
    }
}

Result<std::unique_ptr<int>> try_owned(bool ok) { return ok ? Result<std::unique_ptr<int>>(std::make_unique<int>(3)) : fail("none"); }

Status take_owned(std::unique_ptr<int>& out)
{
    // A value that can only be moved, and two TRY_ASSIGN on neighbouring lines.
    TRY_ASSIGN(auto first, try_owned(true));
    // Assigns to a variable that already exists, where the line above declares a new one.
    TRY_ASSIGN(out, try_owned(true));
    *out += *first;
    return {};
}

TEST(ResultTest, TryAssignMovesTheValueOut)
{
    std::unique_ptr<int> out;
    ASSERT_TRUE(take_owned(out));
    ASSERT_TRUE(out);
    // Two separately owned 3s, added after both were moved out.
    EXPECT_EQ(*out, 6);
}

}
}
