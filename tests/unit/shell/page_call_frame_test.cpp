/*
 * Checks the reader that splits a page's call into a command name and the raw text of its
 * arguments. It accepts one fixed spelling of the frame, not JSON in general, so key order,
 * spacing and escapes all count.
 */
#include "shell/page_call_frame.h"

#include <gtest/gtest.h>

#include <string>

namespace tideloom {
namespace {

TEST(PageCallFrame, TakesTheNameAndLeavesTheArgumentsUnread)
{
    struct Case {
        std::string text;
        bool read;
        std::string_view command;
        // Expected as raw text: in the [1,}} case the last brace closes the frame, and what is
        // left, [1,}, is handed on though it is not valid JSON.
        std::string_view args;
    } const cases[] = {
        { R"({"command":"native_key","args":{"key":"UP"}})", true, "native_key", R"({"key":"UP"})" },
        // What the argument text holds is for the command's thread to judge, malformed or not.
        { R"({"command":"native_play","args":{"request":{"url":"a","url":"b"}}})", true, "native_play", R"({"request":{"url":"a","url":"b"}})" },
        { R"({"command":"x","args":[1,}})", true, "x", "[1,}" },
        // Arguments with no JSON form (a function) are left out by the page's side.
        { R"({"command":"page_ready"})", true, "page_ready", "{}" },
        { R"({"command":"","args":{}})", true, "", "{}" },
        // Anything but the frame the page's side writes.
        { R"({"args":{},"command":"page_ready"})", false, "", "" },
        { R"({"command":"page_ready","command":"native_play","args":{}})", false, "", "" },
        { R"( {"command":"page_ready","args":{}})", false, "", "" },
        { R"({"command":"page_ready","args":{}} )", false, "", "" },
        { R"({"command":"page\"_ready","args":{}})", false, "", "" },
        { R"({"command":"page_ready\u0000","args":{}})", false, "", "" },
        { R"({"command":"page_ready""args":{}})", false, "", "" },
        { R"({"command":"page_ready)", false, "", "" },
        { R"({"command":"})", false, "", "" },
        { "{\"command\":\"" + std::string(max_command_name + 1, 'a') + "\",\"args\":{}}", false, "", "" },
        { "", false, "", "" },
    };
    for (auto const& c : cases) {
        auto frame = read_page_call_frame(c.text);
        // An ASSERT stops at the first case that goes wrong, and the text names it.
        ASSERT_EQ(frame.has_value(), c.read) << c.text;
        if (frame) {
            EXPECT_EQ(frame->command, c.command) << c.text;
            EXPECT_EQ(frame->args, c.args) << c.text;
        }
    }
    // The longest name still passes, while the table's name of one letter more does not; together
    // they fix the limit as inclusive.
    auto longest = "{\"command\":\"" + std::string(max_command_name, 'a') + "\"}";
    EXPECT_TRUE(read_page_call_frame(longest).has_value());
}

}
}
