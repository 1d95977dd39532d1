// The shell's command channel inside the page: the page's side (channel.js) and the side in the shell's
// own script world (channel_world.js) over a fake WebKit message handler.

#include "fake_page.h"

#include <gtest/gtest.h>

#include <string>

namespace tideloom::test {
namespace {

// Calls invoke and records how its promise settles in `outcome`, by call.
constexpr const char* kInvoke = R"(
    var outcome = {};
    function call(name, command, args) {
        __TIDELOOM_SHELL__.invoke(command, args).then(
            (value) => { outcome[name] = { resolved: value }; },
            (error) => { outcome[name] = { rejected: error, type: typeof error }; });
    }
)";

// The channel's event names as the shell fills them in for these tests.
const std::string kCallEvent = std::string("tideloom-call-") + kChannelEvents;
// Both names must carry the same suffix that load_channel puts into the scripts; otherwise events
// sent by these tests would reach no listener.
const std::string kAnswerEvent = std::string("tideloom-answer-") + kChannelEvents;

// 1024 * 1024, counted in characters of the call's JSON text, without the secret in front of it.
constexpr int kMaxCall = 1048576;

// The names are listed after fake_dom.js has run but before the channel loads, so the difference
// holds only what the channel adds. The descriptor's value prints as {} because JSON leaves out
// functions such as invoke.
TEST(ChannelScript, InstallsAFixedFrozenChannel)
{
    FakePage page;
    page.js.run("var before = Object.getOwnPropertyNames(window)");
    page.load_channel();
    EXPECT_EQ(page.js.json("Object.getOwnPropertyNames(window).filter((n) => !before.includes(n))"), R"(["__TIDELOOM_SHELL__"])");
    EXPECT_EQ(page.js.json("Object.getOwnPropertyDescriptor(window, '__TIDELOOM_SHELL__')"),
        R"({"value":{},"writable":false,"enumerable":false,"configurable":false})");
    EXPECT_TRUE(page.js.truthy("Object.isFrozen(__TIDELOOM_SHELL__)"));
    EXPECT_EQ(page.js.json("Object.getOwnPropertyNames(__TIDELOOM_SHELL__)"), R"(["invoke"])");
    EXPECT_EQ(page.js.run("typeof __TIDELOOM_SHELL__.invoke"), "function");

    // A second run leaves the first channel in place.
    page.js.run("var first = __TIDELOOM_SHELL__");
    // Loads only the page's side again; the property can be neither written nor redefined, so the
    // script has to cope with finding it there.
    page.load_channel_page();
    EXPECT_TRUE(page.js.truthy("__TIDELOOM_SHELL__ === first"));
    EXPECT_EQ(page.sent_count(), 0);
}

TEST(ChannelScript, WithoutTheMessageHandlerEveryCallIsRefused)
{
    // Each entry breaks the path to postMessage at another depth, from no webkit object to a
    // handler without the method. The removal runs before the channel loads. Invoke must still
    // exist and reject with a string, so callers need no separate check.
    for (const char* removal : { "delete window.webkit", "window.webkit = {}", "delete webkit.messageHandlers.tideloom",
             "webkit.messageHandlers.tideloom = {}" }) {
        FakePage page;
        page.js.run(removal);
        page.load_channel();
        page.js.run(kInvoke);
        page.js.run("call('a', 'page_ready')");
        EXPECT_EQ(page.js.json("outcome"), R"({"a":{"rejected":"command channel unavailable","type":"string"}})")
            << removal;
    }
}

TEST(ChannelScript, PostsTheCommandWithTheSecretAndPassesEachAnswerToItsOwnCall)
{
    FakePage page;
    page.load_channel();
    page.js.run(kInvoke);
    // The posts are indexed in call order, a to f as 0 to 5. Calls without arguments are sent with
    // an empty args object.
    page.js.run(R"(call("a", "native_key", {key: "UP"}); call("b", "page_ready"); call("c", "ui_language", {code: "hu"});
                   call("d", "toggle_fullscreen", {}); call("e", "element_fullscreen", {on: true}); call("f", "native_play", {});)");
    EXPECT_EQ(page.sent(), R"([{"command":"native_key","args":{"key":"UP"}},)"
                           R"({"command":"page_ready","args":{}},)"
                           R"({"command":"ui_language","args":{"code":"hu"}},)"
                           R"({"command":"toggle_fullscreen","args":{}},)"
                           R"({"command":"element_fullscreen","args":{"on":true}},)"
                           R"({"command":"native_play","args":{}}])");
    // Counts the messages that break the rule, so 0 means that all six keep it.
    EXPECT_EQ(page.js.json("fake.posts.filter((p) => typeof p.raw !== 'string' || p.token !== " + js_string(kChannelToken) + ").length"), "0")
        << "every message is one string that starts with the launch's secret";
    EXPECT_EQ(page.js.json("outcome"), "{}");

    // Settled in another order than sent: each answer still reaches its own call.
    page.js.run(R"(fake.posts[5].reject(new TypeError("unavailable"));
                   fake.posts[3].reject("busy");
                   fake.reply(1, null);
                   fake.posts[4].reject({ reason: "odd" });
                   fake.posts[2].reject(new Error("unsupported key"));
                   fake.reply(0, undefined);)");
    // Keys appear in the order the calls settled: f, d, b, e, c, a. An Error is reduced to its
    // message, a string passes unchanged and another object goes through String. A reply of
    // undefined arrives as null.
    EXPECT_EQ(page.js.json("outcome"), R"({"f":{"rejected":"unavailable","type":"string"},)"
                                       R"("d":{"rejected":"busy","type":"string"},)"
                                       R"("b":{"resolved":null},)"
                                       R"("e":{"rejected":"[object Object]","type":"string"},)"
                                       R"("c":{"rejected":"unsupported key","type":"string"},)"
                                       R"("a":{"resolved":null}})");
    EXPECT_EQ(page.js.json("fake.console"), "[]");
    // Each rejection reached the handler given to then, with no second promise left rejecting
    // unnoticed inside the channel.
    EXPECT_EQ(page.js.run("fake.unhandled()"), "0");
}

TEST(ChannelScript, ManyConcurrentCallsEachGetTheirOwnAnswer)
{
    FakePage page;
    page.load_channel();
    page.js.run(kInvoke);
    page.js.run("for (let i = 0; i < 200; ++i) call('n' + i, 'native_key', {key: 'K' + i})");
    // Stops here on a wrong count, because the next script indexes all 200 posts.
    ASSERT_EQ(page.sent_count(), 200);
    // Odd ones fail with a text naming their own key, answered from the last to the first.
    page.js.run(R"(for (let i = 199; i >= 0; --i) {
                       const key = fake.posts[i].message.args.key;
                       if (i % 2) fake.fail(i, "failed " + key); else fake.reply(i, null);
                   })");
    // The index is read back from the call's name: "n57" gives 57, which is odd, so its rejection
    // must read "failed K57". An answer that reached a neighbouring call would show the wrong key
    // or the wrong kind of outcome.
    EXPECT_EQ(page.js.run(R"(Object.keys(outcome).length === 200 && Object.entries(outcome).every(([name, o]) => {
                                 const i = Number(name.slice(1));
                                 return i % 2 ? o.rejected === "failed K" + i : o.resolved === null;
                             }))"),
        "true");
}

TEST(ChannelScript, CallsLongerThanTheLimitAreRefusedBeforeTheyAreSent)
{
    FakePage page;
    page.load_channel();
    page.js.run(kInvoke);
    // {"command":"x","args":{"s":"…"}} has 31 characters around the text.
    page.js.run("var pad = (n) => 'a'.repeat(n - 31)");
    struct Case {
        const char* name;
        std::string args;
        bool sent;
    };
    // "at" carries 1048545 letters, which with the 31 other characters makes exactly 1048576 and
    // is sent. "over" has one letter more and is refused.
    const Case cases[] = {
        { "at", "{s: pad(" + std::to_string(kMaxCall) + ")}", true },
        { "over", "{s: pad(" + std::to_string(kMaxCall + 1) + ")}", false },
        { "typed", "{data: new Uint8Array(1 << 20)}", false }, // seven or so characters per element in JSON
    };
    for (auto const& c : cases) {
        // The page is shared by all cases, so each one counts only the posts it added.
        int before = page.sent_count();
        page.js.run(std::string("call(") + js_string(c.name) + ", 'x', " + c.args + ")");
        EXPECT_EQ(page.sent_count() - before, c.sent ? 1 : 0) << c.name;
        if (!c.sent) {
            EXPECT_EQ(page.js.json(std::string("outcome.") + c.name), R"({"rejected":"page call too large","type":"string"})") << c.name;
        }
    }
    // The secret takes 32 characters in front of the call text and does not count towards the
    // limit, so a call of full length is posted longer than kMaxCall.
    EXPECT_EQ(page.js.run("fake.posts[0].raw.length"), std::to_string(32 + kMaxCall));
}

TEST(ChannelScript, BeyondWhatWaitsACallIsAnsweredBusyWithoutBeingSent)
{
    // (what waits, the call after it): 256 calls, or 16 MiB of call text.
    struct Case {
        const char* name;
        int waiting;
        std::string args;
    };
    // Each case reaches one limit while staying under the other. An empty call is 25 characters,
    // so 256 of them hold only 6400. Sixteen calls of 1048576 characters make exactly 16 MiB,
    // which is still accepted, and the next one is over.
    const Case cases[] = {
        { "calls", 256, "{}" },
        { "text", 16, "{s: 'a'.repeat(" + std::to_string(kMaxCall - 31) + ")}" },
    };
    for (auto const& c : cases) {
        FakePage page;
        page.load_channel();
        page.js.run(kInvoke);
        page.js.run("var args = " + c.args);
        page.js.run("for (let i = 0; i < " + std::to_string(c.waiting) + "; ++i) call('n' + i, 'x', args)");
        // Reaching the limit exactly is allowed, so all the waiting calls must have been posted
        // before the extra one is tried.
        ASSERT_EQ(page.sent_count(), c.waiting) << c.name;
        page.js.run("call('over', 'x', args)");
        EXPECT_EQ(page.sent_count(), c.waiting) << c.name;
        EXPECT_EQ(page.js.json("outcome.over"), R"({"rejected":"busy","type":"string"})") << c.name;
        // Once one is answered, the next call goes out again.
        page.reply(0);
        // An answer gives back both the call's place and its share of the text; in the "text" case
        // a full-length call fits again only because of the latter.
        page.js.run("call('after', 'x', args)");
        EXPECT_EQ(page.sent_count(), c.waiting + 1) << c.name;
        EXPECT_EQ(page.js.json("outcome.n0"), R"({"resolved":null})") << c.name;
    }
}

TEST(ChannelScript, TheWorldSideTakesOnlyWellFormedCallsWithinTheLimit)
{
    FakePage page;
    page.load_channel();
    page.js.run("var answers = []; document.addEventListener(" + js_string(kAnswerEvent) + ", (e) => answers.push(e.detail))");
    // dispatchEvent returns false once a listener has called preventDefault, so send gives true
    // when the world side took the event. Without cancelable, preventDefault would have no effect
    // and every event would look untaken.
    page.js.run("function send(detail) { return !document.dispatchEvent(new CustomEvent(" + js_string(kCallEvent)
        + ", { detail, cancelable: true })); }");
    // (detail, taken): events that do not come from channel.js, sent straight at the world side.
    const std::pair<std::string, bool> cases[] = {
        { "{command: 'x'}", false },                                   // not text
        { "'{\"command\":\"x\"}'", false },                            // no call number
        { "'0:{\"command\":\"x\"}'", false },                          // numbers start at 1
        { "'1234567890123456:{}'", false },                            // a number too long to be exact
        { "'7:' + 'a'.repeat(" + std::to_string(kMaxCall + 1) + ")", true }, // taken, then refused
        { "'8:{\"command\":\"page_ready\"}'", true },
    };
    // Being taken is separate from being accepted: the oversized call 7 counts as taken because it
    // has a valid number under which the refusal can be answered.
    for (auto const& [detail, taken] : cases)
        EXPECT_EQ(page.js.run("send(" + detail + ")"), taken ? "true" : "false") << detail;
    // Events that were not taken get no answer, having no usable number to answer to. Call 8 is
    // missing here because its message is still waiting for a reply.
    EXPECT_EQ(page.js.json("answers"), R"(["[7,false,\"page call too large\"]"])");
    EXPECT_EQ(page.sent(), R"([{"command":"page_ready"}])");
    page.reply(0);
    // An answer is JSON text holding the call number, whether it succeeded, and the value or error
    // text.
    EXPECT_EQ(page.js.json("answers.at(-1)"), R"("[8,true,null]")");
}

TEST(ChannelScript, StrayAnswersSettleNothing)
{
    FakePage page;
    page.load_channel();
    page.js.run(kInvoke);
    page.js.run("call('a', 'page_ready')");
    page.js.run("function answer(detail) { document.dispatchEvent(new CustomEvent(" + js_string(kAnswerEvent) + ", { detail })); }");
    // In turn: a number no call has, the right number as text, broken JSON, an array instead of
    // text, and JSON that is not an array. None may settle the waiting call or throw out of the
    // listener.
    for (const char* stray : { "'[2,true,null]'", "'[\"1\",true,null]'", "'{'", "[1, true, null]", "'null'" })
        page.js.run(std::string("answer(") + stray + ")");
    EXPECT_EQ(page.js.json("outcome"), "{}");
    // The real answer still gets through, so the strays did not use up the waiting call.
    page.fail(0, "busy");
    EXPECT_EQ(page.js.json("outcome"), R"({"a":{"rejected":"busy","type":"string"}})");
    // Answered once only: a repeat of the same answer changes nothing.
    page.js.run("answer('[1,true,null]')");
    EXPECT_EQ(page.js.json("outcome"), R"({"a":{"rejected":"busy","type":"string"}})");
}

TEST(ChannelScript, ThePageCannotReadTheSecrets)
{
    FakePage page;
    page.load_channel();
    for (const std::string secret : { kChannelToken, kChannelEvents }) {
        // The probes cover what a page script can list or print: property descriptors, the source
        // text of invoke, global names and the function's own properties. The page's side does use
        // the event suffix, so it must not show up in any of these.
        for (const char* probe : { "JSON.stringify(Object.getOwnPropertyDescriptors(__TIDELOOM_SHELL__))",
                 "String(__TIDELOOM_SHELL__.invoke)", "Object.getOwnPropertyNames(window).join(',')",
                 "JSON.stringify(Object.getOwnPropertyNames(__TIDELOOM_SHELL__.invoke))" }) {
            EXPECT_EQ(page.js.run(probe).find(secret), std::string::npos) << probe;
        }
    }
    // The message secret is never in the page's own script world.
    EXPECT_EQ(read_source("src/shell/channel.js").find("__TIDELOOM_CHANNEL_TOKEN__"), std::string::npos);
}

TEST(ChannelScript, APageReplacingBuiltInsLaterCannotRedirectTheChannel)
{
    FakePage page;
    page.load_channel();
    page.js.run(kInvoke);
    // The replacements come after loading, so the channel must work with the built-ins it took
    // hold of at load time. The fake event functions note each use in seen, the fake Promise
    // throws, and the fake stringify would turn the call into native_play.
    page.js.run(R"(var seen = [];
                   JSON.stringify = () => '{"command":"native_play","args":{}}';
                   JSON.parse = () => [1, true, "forged"];
                   EventTarget.prototype.dispatchEvent = function (e) { seen.push(e.type); return false; };
                   document.dispatchEvent = EventTarget.prototype.dispatchEvent;
                   window.CustomEvent = function (type) { seen.push(type); };
                   window.Promise = function () { throw new Error("replaced"); };)");
    page.js.run("call('a', 'page_ready', {})");
    // Puts the real JSON functions back once the call has gone out, because the checks below read
    // the page's values as JSON.
    page.js.run("JSON.stringify = fake.worldScope.JSON.stringify; JSON.parse = fake.worldScope.JSON.parse");
    EXPECT_EQ(page.sent(), R"([{"command":"page_ready","args":{}}])");
    page.reply(0);
    // Neither the replaced dispatchEvent nor the replaced CustomEvent ran, so the page learned no
    // event name from them.
    EXPECT_EQ(page.js.run("seen.length"), "0");
    EXPECT_EQ(page.js.json("outcome"), R"({"a":{"resolved":null}})");
}

TEST(ChannelScript, ArgumentsThatCannotBecomeJsonGiveARejection)
{
    FakePage page;
    page.load_channel();
    page.js.run(kInvoke);
    // JSON.stringify throws for a BigInt and for an object that contains itself. The error has to
    // come back as a rejection: thrown out of invoke, it would end this script before the second
    // call.
    page.js.run(R"(var loop = {}; loop.self = loop;
                   call("big", "native_play", {request: {position: 1n}});
                   call("loop", "native_play", loop);)");
    // Only the types are compared, since the wording of these errors differs between script
    // engines.
    EXPECT_EQ(page.js.json("[outcome.big.type, outcome.loop.type]"), R"(["string","string"])");
    EXPECT_EQ(page.sent_count(), 0);
    EXPECT_EQ(page.js.run("fake.unhandled()"), "0");
}

} // namespace
} // namespace tideloom::test
