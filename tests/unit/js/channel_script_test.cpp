// The shell's page-side command channel over a fake WebKit message handler.

#include "fake_page.h"

#include <gtest/gtest.h>

#include <string>

namespace tideloom::test {
namespace {

// Calls invoke and records how its promise settles in `outcome`.
constexpr const char* kInvoke = R"(
    var outcome = [];
    function call(command, args) {
        __TIDELOOM_SHELL__.invoke(command, args).then(
            (value) => outcome.push({ resolved: value }),
            (error) => outcome.push({ rejected: error, type: typeof error }));
    }
)";

TEST(ChannelScript, InstallsAFixedFrozenChannel)
{
    FakePage page;
    page.load_channel();
    EXPECT_EQ(page.js.json("Object.getOwnPropertyDescriptor(window, '__TIDELOOM_SHELL__')"),
        R"({"value":{},"writable":false,"enumerable":false,"configurable":false})");
    EXPECT_TRUE(page.js.truthy("Object.isFrozen(__TIDELOOM_SHELL__)"));
    EXPECT_EQ(page.js.json("Object.getOwnPropertyNames(__TIDELOOM_SHELL__)"), R"(["invoke"])");
    EXPECT_EQ(page.js.run("typeof __TIDELOOM_SHELL__.invoke"), "function");

    // A second run leaves the first channel in place.
    page.js.run("var first = __TIDELOOM_SHELL__");
    page.load_channel();
    EXPECT_TRUE(page.js.truthy("__TIDELOOM_SHELL__ === first"));
    EXPECT_EQ(page.sent_count(), 0);
}

TEST(ChannelScript, InstallsNothingWithoutTheMessageHandler)
{
    for (const char* removal : { "delete window.webkit", "window.webkit = {}", "delete webkit.messageHandlers.tideloom",
             "webkit.messageHandlers.tideloom = {}" }) {
        FakePage page;
        page.js.run(removal);
        page.js.run("var before = Object.getOwnPropertyNames(window)");
        page.load_channel();
        EXPECT_EQ(page.js.json("Object.getOwnPropertyNames(window).filter((n) => !before.includes(n))"), "[]")
            << removal;
    }
}

TEST(ChannelScript, PostsTheCommandAndPassesTheAnswerOn)
{
    FakePage page;
    page.load_channel();
    page.js.run(kInvoke);
    page.js.run(R"(call("native_key", {key: "UP"}); call("page_ready"); call("ui_language", {code: "hu"});
                   call("toggle_fullscreen", {}); call("element_fullscreen", {on: true}); call("native_play", {});)");
    EXPECT_EQ(page.sent(), R"([{"command":"native_key","args":{"key":"UP"}},)"
                           R"({"command":"page_ready","args":{}},)"
                           R"({"command":"ui_language","args":{"code":"hu"}},)"
                           R"({"command":"toggle_fullscreen","args":{}},)"
                           R"({"command":"element_fullscreen","args":{"on":true}},)"
                           R"({"command":"native_play","args":{}}])");
    EXPECT_EQ(page.js.json("fake.tokens().filter((t) => t !== " + js_string(kChannelToken) + ")"), "[]")
        << "every message carries the launch's secret";
    EXPECT_EQ(page.js.json("outcome"), "[]");

    page.js.run(R"(fake.reply(0, undefined);
                   fake.reply(1, null);
                   fake.posts[2].reject(new Error("unsupported key"));
                   fake.posts[3].reject("busy");
                   fake.posts[4].reject({ reason: "odd" });
                   fake.posts[5].reject(new TypeError("unavailable"));)");
    EXPECT_EQ(page.js.json("outcome"), R"([{"resolved":null},{"resolved":null},)"
                                       R"({"rejected":"unsupported key","type":"string"},)"
                                       R"({"rejected":"busy","type":"string"},)"
                                       R"({"rejected":"[object Object]","type":"string"},)"
                                       R"({"rejected":"unavailable","type":"string"}])");
    EXPECT_EQ(page.js.json("fake.console"), "[]");
    EXPECT_EQ(page.js.run("fake.unhandled()"), "0");
}

TEST(ChannelScript, ThePageCannotReadTheSecret)
{
    FakePage page;
    page.load_channel();
    std::string secret = kChannelToken;
    for (const char* probe : { "JSON.stringify(Object.getOwnPropertyDescriptors(__TIDELOOM_SHELL__))",
             "String(__TIDELOOM_SHELL__.invoke)", "Object.getOwnPropertyNames(window).join(',')",
             "JSON.stringify(Object.getOwnPropertyNames(__TIDELOOM_SHELL__.invoke))" }) {
        EXPECT_EQ(page.js.run(probe).find(secret), std::string::npos) << probe;
    }
}

TEST(ChannelScript, AHandlerThatThrowsGivesARejection)
{
    FakePage page;
    page.load_channel();
    page.js.run(kInvoke);
    // WebKit throws at once when a message cannot be serialised; so does the fake, on a BigInt.
    page.js.run(R"(call("native_play", {request: {position: 1n}}))");
    EXPECT_EQ(page.js.json("outcome.map((o) => o.type)"), R"(["string"])");
    EXPECT_EQ(page.sent_count(), 0);

    // The handler's function was taken when the channel was installed.
    page.js.run("webkit.messageHandlers.tideloom.postMessage = () => { throw new Error('replaced'); }");
    page.js.run("call('page_ready')");
    EXPECT_EQ(page.sent(), R"([{"command":"page_ready","args":{}}])");
    EXPECT_EQ(page.js.json("outcome.length"), "1");
    EXPECT_EQ(page.js.run("fake.unhandled()"), "0");
}

} // namespace
} // namespace tideloom::test
