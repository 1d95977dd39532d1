// The bridge script in a fake browser window: what the player page can call and what it receives.

#include "fake_page.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace tideloom::test {
namespace {

// Not a small live channel, so once play() accepts it the keys go to the native player. Its key
// "m1" is what the closed event must carry back.
const std::string kPlainRequest = R"({"url":"https://cdn.example.invalid/a.m3u8","kind":"movies","key":"m1"})";
// What press() reports for a key the bridge left alone: the default action was not prevented and
// the page's own listener saw the event. A key taken by the native player gives the opposite on
// both counts.
const std::string kNoKeysPressed = R"({"prevented":false,"page":true})";

// The listeners fake_dom.js registers for the page itself.
// Listeners of the page's window and document, leaving out the channel's own.
constexpr const char* kListenerCounts = "[window.listeners.length, "
                                        "document.listeners.filter((l) => !/^tideloom-(call|answer)-/.test(l.type)).length]";
// One listener on the window and one on the document, both the fake page's. Higher counts mean
// that the bridge has added its own.
constexpr const char* kPageOnlyListeners = "[1,1]";

TEST(BridgeScript, ActsOnlyOnThePlayerOrigin)
{
    // The origin must match exactly, port and case included. Browsers report origins in lower
    // case, so the spelling with "PLAYER" is not one a real page would have, and "null" is what
    // they report for an opaque origin.
    const std::vector<std::pair<std::string, bool>> cases = {
        { "https://player.tideloom.tv", true },
        { "tideloom://localhost", false },
        { "http://player.tideloom.tv", false },
        { "https://player.tideloom.tv:8443", false },
        { "https://player.tideloom.tv.evil.example", false },
        { "https://PLAYER.tideloom.tv", false },
        { "null", false },
    };
    for (const auto& [origin, installed] : cases) {
        SCOPED_TRACE(origin);
        FakePage page;
        page.open(origin);
        EXPECT_EQ(page.js.truthy("window.TideLoomNative"), installed);
        if (installed) {
            EXPECT_EQ(page.sent(), R"([{"command":"page_ready","args":{}}])");
            continue;
        }
        // On a foreign origin the bridge must leave no trace: no listeners, no reaction to F11 and
        // no message about fullscreen changes.
        EXPECT_EQ(page.js.json(kListenerCounts), kPageOnlyListeners);
        EXPECT_EQ(page.press(R"({key: "F11"})"), kNoKeysPressed);
        page.js.run(R"(document.fullscreenElement = document.body;
                       document.dispatchEvent(new Event("fullscreenchange", {bubbles: true})))");
        EXPECT_EQ(page.sent_count(), 0);
    }
}

TEST(BridgeScript, NeedsTheShellChannel)
{
    // No message handler behind the channel: the first play falls back to the page's own player and
    // the later ones are not even tried.
    FakePage no_handler;
    // Removed before open(), so that the channel never has a handler to post to.
    no_handler.js.run("delete window.webkit");
    no_handler.open();
    // play() answers "true" once the request is accepted for sending. The failure comes later as a
    // closed event, and only then does the bridge know to answer "false".
    EXPECT_EQ(no_handler.play(R"({"url":"https://cdn.example.invalid/a.m3u8","key":"k"})"), "true");
    EXPECT_EQ(no_handler.js.json("fake.closed.map((d) => d.error)"), R"(["unavailable"])");
    EXPECT_EQ(no_handler.play(R"({"url":"https://cdn.example.invalid/a.m3u8","key":"k"})"), "false");
    EXPECT_EQ(no_handler.js.run("fake.unhandled()"), "0");

    // A channel object without a callable invoke.
    FakePage no_invoke;
    no_invoke.js.run("window.__TIDELOOM_SHELL__ = { invoke: 'not a function' }");
    // load_bridge() without load_channel() leaves the hand-made object in place for the bridge to
    // find.
    no_invoke.load_bridge();
    EXPECT_FALSE(no_invoke.js.truthy("window.TideLoomNative"));
    EXPECT_EQ(no_invoke.sent_count(), 0);
}

TEST(BridgeScript, InstallsAFrozenObjectWithSevenFunctionsAndNothingElse)
{
    FakePage page;
    page.load_channel();
    // Recorded after the channel has loaded and before the bridge does, so the difference is what
    // the bridge alone adds.
    page.js.run("var before = Object.getOwnPropertyNames(window)");
    page.load_bridge();
    EXPECT_EQ(page.js.json("Object.getOwnPropertyNames(window).filter((n) => !before.includes(n))"),
        R"(["TideLoomNative"])");
    EXPECT_TRUE(page.js.truthy("Object.isFrozen(TideLoomNative)"));
    EXPECT_EQ(page.js.json("Object.getOwnPropertyNames(TideLoomNative).sort()"),
        R"(["miniExpand","miniRect","miniStop","play","subtitles","tvFavorites","uiLanguage"])");
    EXPECT_TRUE(page.js.truthy("Object.values(TideLoomNative).every((f) => typeof f === 'function')"));

    // The native side fills in the origin at exactly one place.
    const std::string script = read_source("src/bridge/bridge.js");
    // A second occurrence of the placeholder would break the rule of a single place to fill in, so
    // the search continues just past the first.
    const size_t first = script.find("__TIDELOOM_ORIGIN__");
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(script.find("__TIDELOOM_ORIGIN__", first + 1), std::string::npos);
}

TEST(BridgeScript, RunningTwiceKeepsTheFirstObject)
{
    FakePage page;
    page.open();
    page.js.run("var first = TideLoomNative");
    // The second run has to notice the first object and stop before it adds listeners or sends
    // another page_ready. Doubled listeners would send every key twice.
    const std::string listeners = page.js.json(kListenerCounts);
    page.load_bridge();
    EXPECT_TRUE(page.js.truthy("TideLoomNative === first"));
    EXPECT_EQ(page.js.json(kListenerCounts), listeners);
    EXPECT_EQ(page.js.json("fake.commands()"), R"(["page_ready"])");
}

TEST(BridgeScript, PlayChecksTheRequestBeforeSending)
{
    const std::vector<std::pair<std::string, bool>> cases = {
        { R"({"url":"https://cdn.example.invalid/live/a.m3u8"})", true },
        { R"({"url":"http://cdn.example.invalid/a.mp4"})", true },
        { R"({"url":"HTTPS://CDN.example.invalid/a.mp4"})", true },
        { R"({"url":"hTtP://x"})", true },
        { R"({"url":"https://[::1]/a"})", true },
        { R"({"url":"https:///a.mp4"})", false },
        { R"({"url":" https://cdn.example.invalid/a.mp4"})", false },
        { R"({"url":"https:// cdn.example.invalid/a.mp4"})", false },
        { R"({"url":"https://\tcdn.example.invalid/a.mp4"})", false },
        { R"({"url":"https://\u00a0cdn.example.invalid/a.mp4"})", false },
        { R"({"url":"https://"})", false },
        { R"({"url":"https:/cdn.example.invalid/a.mp4"})", false },
        { R"({"url":"ftp://cdn.example.invalid/a.mp4"})", false },
        { R"({"url":"httpx://cdn.example.invalid/a.mp4"})", false },
        { R"({"url":"javascript://x"})", false },
        { R"({"url":42})", false },
        { R"({"url":["https://cdn.example.invalid/a.mp4"]})", false },
        { R"({"kind":"live"})", false },
        { R"([{"url":"https://cdn.example.invalid/a.mp4"}])", false },
        { R"("https://cdn.example.invalid/a.mp4")", false },
        { "null", false },
        { "42", false },
        { "true", false },
        { "{not json", false },
        { "", false },
    };
    for (const auto& [request, accepted] : cases) {
        SCOPED_TRACE(request);
        FakePage page;
        page.open();
        EXPECT_EQ(page.play(request), accepted ? "true" : "false");
        // The request travels as an object inside args, not as text. The accepted rows are written
        // without spaces so that they equal the serialised message exactly, which also shows that
        // the address keeps its spelling.
        if (accepted)
            EXPECT_EQ(page.last_sent(), R"({"command":"native_play","args":{"request":)" + request + "}}");
        else
            EXPECT_EQ(page.sent_count(), 1) << "only page_ready";
    }

    FakePage no_argument;
    no_argument.open();
    // A missing argument is refused like any other text that does not parse, without an exception.
    EXPECT_EQ(no_argument.js.run("TideLoomNative.play()"), "false");
}

TEST(BridgeScript, OnlyAChannelThatStartsSmallLeavesTheKeysWithThePage)
{
    // The page keeps the keys only for kind "live" with mini and start_mini both the boolean true.
    // Each other live row spoils one of these: the text "true", the number 1 and "LIVE" do not
    // count.
    const std::vector<std::pair<std::string, bool>> cases = {
        { R"("kind":"live","mini":true,"start_mini":true)", false },
        { R"("kind":"live","mini":true,"start_mini":false)", true },
        { R"("kind":"live","mini":false,"start_mini":true)", true },
        { R"("kind":"live","mini":"true","start_mini":true)", true },
        { R"("kind":"live","mini":true,"start_mini":1)", true },
        { R"("kind":"LIVE","mini":true,"start_mini":true)", true },
        { R"("kind":"replay","mini":true,"start_mini":true)", true },
        { R"("kind":"movies")", true },
    };
    for (const auto& [fields, open] : cases) {
        SCOPED_TRACE(fields);
        FakePage page;
        page.open();
        ASSERT_EQ(page.play(R"({"url":"https://cdn.example.invalid/a.m3u8",)" + fields + "}"), "true");
        // ArrowUp serves as the probe: it goes to the native player if the bridge holds the keys
        // and to the page otherwise.
        EXPECT_EQ(page.press(R"({key: "ArrowUp"})"), open ? R"({"prevented":true,"page":false})" : kNoKeysPressed);
    }
}

TEST(BridgeScript, ClosedAndOpenedEventsMoveTheKeyboard)
{
    FakePage page;
    page.open();
    // Listeners of the page's own that stop these events must not keep them from the bridge.
    page.js.run(R"(for (const type of ["tideloom-native-closed", "tideloom-native-opened"])
                       window.addEventListener(type, (event) => event.stopImmediatePropagation(), true))");
    ASSERT_EQ(page.play(kPlainRequest), "true");
    // reply() and fail() take the position of a message in the order sent, counted from 0. Here 0
    // is page_ready and 1 is native_play.
    page.reply(1);

    page.js.run(R"(window.dispatchEvent(new CustomEvent("tideloom-native-closed", {detail: {key: "m1"}})))");
    EXPECT_EQ(page.press(R"({key: "ArrowUp"})"), kNoKeysPressed);

    // The opened event alone gives the keys back to the native player, without another play().
    page.js.run(R"(window.dispatchEvent(new Event("tideloom-native-opened")))");
    EXPECT_EQ(page.press(R"({key: "ArrowUp"})"), R"({"prevented":true,"page":false})");
    EXPECT_EQ(page.last_sent(), R"({"command":"native_key","args":{"key":"UP"}})");
}

TEST(BridgeScript, RejectedPlayHandsThePlaybackBackToThePage)
{
    // Only the two errors that say the player is unavailable are lasting, and make later plays
    // answer "false" at once. The others concern a single request, so the next play is sent again.
    const std::vector<std::pair<std::string, bool>> cases = {
        { "unavailable", false },
        { "libmpv unavailable", false },
        { "busy", true },
        { "unsupported media link", true },
        { "not the player page", true },
    };
    for (const auto& [error, still_available] : cases) {
        SCOPED_TRACE(error);
        FakePage page;
        page.open();
        ASSERT_EQ(page.play(kPlainRequest), "true");
        page.fail(1, error);
        // The page gets the same "unavailable" whatever the native error was. The key comes from
        // the request, and position and duration are 0 because nothing was played.
        EXPECT_EQ(page.js.json("fake.closed"),
            R"([{"key":"m1","position":0,"duration":0,"ended":false,"error":"unavailable"}])");
        EXPECT_EQ(page.press(R"({key: "ArrowUp"})"), kNoKeysPressed);

        EXPECT_EQ(page.play(kPlainRequest), still_available ? "true" : "false");
        // page_ready and the first play make 2. The second play adds a third message only if the
        // player still counts as available.
        EXPECT_EQ(page.sent_count(), still_available ? 3 : 2);
        // Asked once more to show that the verdict lasts and is not used up by one call.
        EXPECT_EQ(page.play(kPlainRequest), still_available ? "true" : "false");
    }
}

TEST(BridgeScript, ClosedDetailCarriesTheRequestKeyAsText)
{
    // A key is turned into text if it is truthy, and becomes the empty string if not: 42 gives
    // "42", while 0, false, null and a missing key all give "".
    const std::vector<std::pair<std::string, std::string>> cases = {
        { R"("key":"ch-7")", "ch-7" },
        { R"("key":42)", "42" },
        { R"("key":true)", "true" },
        { R"("key":"")", "" },
        { R"("key":0)", "" },
        { R"("key":false)", "" },
        { R"("key":null)", "" },
        { R"("title":"no key")", "" },
    };
    for (const auto& [fields, key] : cases) {
        SCOPED_TRACE(fields);
        FakePage page;
        page.open();
        ASSERT_EQ(page.play(R"({"url":"https://cdn.example.invalid/a.m3u8",)" + fields + "}"), "true");
        page.fail(1, "busy");
        EXPECT_EQ(page.js.json("fake.closed.map((d) => d.key)"), "[" + js_string(key) + "]");
    }
}

TEST(BridgeScript, MiniExpandTakesTheKeysAndFallsBackWhenRejected)
{
    FakePage page;
    page.open();
    ASSERT_EQ(page.play(R"({"url":"https://cdn.example.invalid/a.m3u8","kind":"live","mini":true,"start_mini":true})"), "true");
    // A channel that starts small leaves Enter with the page until miniExpand() is called.
    EXPECT_EQ(page.press(R"({key: "Enter"})"), kNoKeysPressed);

    EXPECT_EQ(page.js.run("TideLoomNative.miniExpand()"), "true");
    EXPECT_EQ(page.last_sent(), R"({"command":"native_mini_expand","args":{}})");
    EXPECT_EQ(page.press(R"({key: "Enter"})"), R"({"prevented":true,"page":false})");

    // Message 2 is the expand, after page_ready and native_play.
    page.fail(2, "no player");
    // The key is empty because the request had none. A refused expand also reports mini as false,
    // a field that a refused play does not have.
    EXPECT_EQ(page.js.json("fake.closed"),
        R"([{"key":"","position":0,"duration":0,"ended":false,"error":"unavailable","mini":false}])");
    EXPECT_EQ(page.press(R"({key: "Enter"})"), kNoKeysPressed);
    // Only native_play's refusal can take the native player away.
    EXPECT_EQ(page.play(kPlainRequest), "true");
}

TEST(BridgeScript, OtherFunctionsSendTheirCommands)
{
    // An empty message means that nothing may be sent. uiLanguage() turns falsy values into "" and
    // others into text. subtitles() needs an object whose tracks is an array. miniRect() only
    // needs text that parses to a non-null object, so the array [1,2] passes while 7 and null do
    // not.
    const std::vector<std::pair<std::string, std::string>> cases = {
        { "uiLanguage('hu')", R"({"command":"ui_language","args":{"code":"hu"}})" },
        { "uiLanguage(1)", R"({"command":"ui_language","args":{"code":"1"}})" },
        { "uiLanguage(true)", R"({"command":"ui_language","args":{"code":"true"}})" },
        { "uiLanguage()", R"({"command":"ui_language","args":{"code":""}})" },
        { "uiLanguage(null)", R"({"command":"ui_language","args":{"code":""}})" },
        { "uiLanguage(false)", R"({"command":"ui_language","args":{"code":""}})" },
        { "uiLanguage(0)", R"({"command":"ui_language","args":{"code":""}})" },
        { "uiLanguage(NaN)", R"({"command":"ui_language","args":{"code":""}})" },
        { "uiLanguage('')", R"({"command":"ui_language","args":{"code":""}})" },
        { R"(subtitles('{"key":"m1","tracks":[{"url":"https://cdn.example.invalid/hu.vtt"}]}'))",
            R"({"command":"native_subtitles","args":{"request":{"key":"m1","tracks":[{"url":"https://cdn.example.invalid/hu.vtt"}]}}})" },
        { R"(subtitles('{"tracks":[]}'))", R"({"command":"native_subtitles","args":{"request":{"tracks":[]}}})" },
        { R"(subtitles('{"tracks":{}}'))", "" },
        { R"(subtitles('[]'))", "" },
        { R"(subtitles('nope'))", "" },
        { R"(miniRect('{"x":10,"y":20,"width":320,"height":180}'))",
            R"({"command":"native_mini_rect","args":{"rect":{"x":10,"y":20,"width":320,"height":180}}})" },
        { R"(miniRect('[1,2]'))", R"({"command":"native_mini_rect","args":{"rect":[1,2]}})" },
        { R"(miniRect('7'))", "" },
        { R"(miniRect('null'))", "" },
        { R"(miniRect('{'))", "" },
        { "miniStop()", R"({"command":"native_mini_stop","args":{}})" },
        { "tvFavorites()", "" },
    };
    for (const auto& [call, message] : cases) {
        SCOPED_TRACE(call);
        FakePage page;
        page.open();
        // String() makes a missing return value visible as the text "undefined": these functions
        // tell the page nothing about success.
        EXPECT_EQ(page.js.run("String(TideLoomNative." + call + ")"), "undefined");
        if (message.empty()) {
            EXPECT_EQ(page.sent_count(), 1) << "only page_ready";
            continue;
        }
        ASSERT_EQ(page.sent_count(), 2);
        EXPECT_EQ(page.last_sent(), message);
        // Their failures concern nobody.
        page.fail(1, "not the player page");
        EXPECT_EQ(page.js.json("fake.closed"), "[]");
        EXPECT_EQ(page.js.run("fake.unhandled()"), "0");
    }
}

TEST(BridgeScript, F11AlwaysTogglesTheWindowAndStillReachesThePage)
{
    // F11 works with modifiers too, unlike the player's own keys, which stay with the page when
    // Ctrl, Alt or Meta is held.
    const std::vector<std::string> presses = {
        R"({key: "F11"})",
        R"({key: "F11", ctrlKey: true})",
        R"({key: "F11", altKey: true, shiftKey: true})",
    };
    for (bool open : { false, true }) {
        for (const std::string& init : presses) {
            SCOPED_TRACE(init + (open ? " open" : " closed"));
            FakePage page;
            page.open();
            if (open) {
                ASSERT_EQ(page.play(kPlainRequest), "true");
            }
            const int before = page.sent_count();
            // The browser's own fullscreen is prevented, but the event goes on to the page's
            // listener. That mix of the two flags is particular to F11.
            EXPECT_EQ(page.press(init), R"({"prevented":true,"page":true})");
            EXPECT_EQ(page.sent_count(), before + 1);
            EXPECT_EQ(page.last_sent(), R"({"command":"toggle_fullscreen","args":{}})");
        }
    }
}

TEST(BridgeScript, KeysWhileTheNativePlayerIsOpen)
{
    // Key event init -> native key sent, or empty when the page keeps the key.
    const std::vector<std::pair<std::string, std::string>> cases = {
        { R"({key: "s", ctrlKey: true})", "" },
        { R"({key: "ArrowUp", altKey: true})", "" },
        { R"({key: "Enter", metaKey: true})", "" },
        { R"({key: "S", shiftKey: true})", "S" },
        { R"({key: "s"})", "s" },
        { R"({key: "7"})", "7" },
        { R"({key: "Z"})", "Z" },
        { R"({key: " "})", "SPACE" },
        { R"({key: "Spacebar"})", "SPACE" },
        { R"({key: "ChannelUp"})", "PGUP" },
        { R"({key: "ArrowLeft", shiftKey: true})", "LEFT" },
        { R"({key: "toString"})", "" },
        { R"({key: "__proto__"})", "" },
        { R"({key: "hasOwnProperty"})", "" },
        { R"({key: "constructor"})", "" },
        { R"({key: "Tab"})", "" },
        { R"({key: "F5"})", "" },
        { R"({key: "é"})", "" },
        { R"({key: "ab"})", "" },
        { R"({key: "+"})", "" },
        { R"({key: "Unidentified"})", "" },
    };
    for (const auto& [init, native] : cases) {
        SCOPED_TRACE(init);
        FakePage page;
        page.open();
        ASSERT_EQ(page.play(kPlainRequest), "true");
        if (native.empty()) {
            EXPECT_EQ(page.press(init), kNoKeysPressed);
            // page_ready and native_play only; the key added no message.
            EXPECT_EQ(page.sent_count(), 2);
        } else {
            EXPECT_EQ(page.press(init), R"({"prevented":true,"page":false})");
            EXPECT_EQ(page.last_sent(), R"({"command":"native_key","args":{"key":)" + js_string(native) + "}}");
        }
    }
}

TEST(BridgeScript, EveryKeyOfTheNativePlayer)
{
    // Several browser keys share one native key, for example Escape, BrowserBack and GoBack, which
    // all become ESC. Backspace stays apart as BS.
    const std::vector<std::pair<std::string, std::string>> keys = {
        { "Escape", "ESC" }, { "Backspace", "BS" }, { "BrowserBack", "ESC" }, { "GoBack", "ESC" },
        { "ArrowUp", "UP" }, { "ArrowDown", "DOWN" }, { "ArrowLeft", "LEFT" }, { "ArrowRight", "RIGHT" },
        { " ", "SPACE" }, { "Spacebar", "SPACE" }, { "Enter", "ENTER" }, { "PageUp", "PGUP" },
        { "PageDown", "PGDWN" }, { "ChannelUp", "PGUP" }, { "Home", "HOME" }, { "End", "END" },
        { "MediaPlayPause", "PLAYPAUSE" }, { "MediaPlay", "PLAY" }, { "MediaPause", "PAUSE" },
        { "MediaStop", "STOP" }, { "MediaTrackNext", "NEXT" }, { "MediaTrackPrevious", "PREV" },
        { "MediaFastForward", "FORWARD" }, { "MediaRewind", "REWIND" }, { "AudioVolumeUp", "VOLUME_UP" },
        { "AudioVolumeDown", "VOLUME_DOWN" }, { "AudioVolumeMute", "MUTE" }, { "ChannelDown", "PGDWN" },
    };
    FakePage page;
    page.open();
    ASSERT_EQ(page.play(kPlainRequest), "true");
    std::string expected = "[";
    for (const auto& [key, native] : keys) {
        // The result of each press is not looked at. The checks after the loop compare the whole
        // sequence, so a lost, doubled or reordered key shows up there.
        page.press("{key: " + js_string(key) + "}");
        // The opening bracket makes the length 1, so the first entry gets no comma and later ones
        // do.
        expected += (expected.size() > 1 ? "," : "") + js_string(native);
    }
    expected += "]";
    // slice(2) drops page_ready and native_play, which leaves the key messages.
    EXPECT_EQ(page.js.json("fake.sent().slice(2).map((m) => m.args.key)"), expected);
    EXPECT_EQ(page.js.json("fake.pageKeys"), "[]");
}

TEST(BridgeScript, KeysStayWithThePageWhileNothingPlays)
{
    FakePage page;
    page.open();
    // All four keys belong to the native player while it is open, so only the missing playback
    // keeps them with the page.
    for (const char* key : { "ArrowUp", "Escape", " ", "s" })
        EXPECT_EQ(page.press("{key: " + js_string(key) + "}"), kNoKeysPressed) << key;
    EXPECT_EQ(page.js.json("fake.commands()"), R"(["page_ready"])");
}

TEST(BridgeScript, PageReadyOnceWhenTheDocumentHasLoaded)
{
    // In either state the document is past loading, so page_ready goes out at once instead of
    // waiting for DOMContentLoaded.
    for (const char* state : { "interactive", "complete" }) {
        FakePage page;
        page.js.run(std::string("document.readyState = '") + state + "'");
        page.open();
        EXPECT_EQ(page.sent(), R"([{"command":"page_ready","args":{}}])") << state;
    }

    FakePage loading;
    loading.js.run("document.readyState = 'loading'");
    loading.open();
    EXPECT_EQ(loading.sent_count(), 0);
    // The event is fired twice although a browser fires it once, to show that the bridge reacts to
    // the first only.
    loading.js.run(R"(document.readyState = 'interactive';
                      document.dispatchEvent(new Event("DOMContentLoaded", {bubbles: true}));
                      document.dispatchEvent(new Event("DOMContentLoaded", {bubbles: true})))");
    EXPECT_EQ(loading.sent(), R"([{"command":"page_ready","args":{}}])");
}

TEST(BridgeScript, ForwardsThePagesFullscreenChanges)
{
    FakePage page;
    page.open();
    // Dispatched on the body, so the bridge hears it only because it bubbles up. The value of "on"
    // comes from whether document.fullscreenElement is set, as the event itself does not say.
    page.js.run(R"(document.fullscreenElement = document.body;
                   document.body.dispatchEvent(new Event("fullscreenchange", {bubbles: true})))");
    EXPECT_EQ(page.last_sent(), R"({"command":"element_fullscreen","args":{"on":true}})");
    page.js.run(R"(document.fullscreenElement = null;
                   document.dispatchEvent(new Event("fullscreenchange", {bubbles: true})))");
    EXPECT_EQ(page.last_sent(), R"({"command":"element_fullscreen","args":{"on":false}})");
    // page_ready and one message for each of the two changes.
    EXPECT_EQ(page.sent_count(), 3);
    // Message 1 is the first fullscreen change. Its refusal must be caught, or the page would see
    // an unhandled rejection.
    page.fail(1, "busy");
    EXPECT_EQ(page.js.run("fake.unhandled()"), "0");
}

TEST(BridgeScript, SurvivesAChannelThatThrowsOrAnswersPlainly)
{
    // The channel throwing at once counts as a refusal of the command.
    FakePage throwing;
    // page_ready is let through, so the first command to throw is the play, and the availability
    // of the player is still undecided at that point.
    throwing.js.run(R"(window.__TIDELOOM_SHELL__ = Object.freeze({
                           invoke(command) { if (command !== "page_ready") throw new Error("unavailable"); }
                       }))");
    throwing.load_bridge();
    // The exception does not reach the caller. play() answers "true" as for a refusal that comes
    // later, then the closed event follows and the next play answers "false".
    EXPECT_EQ(throwing.play(kPlainRequest), "true");
    EXPECT_EQ(throwing.js.json("fake.closed.map((d) => d.error)"), R"(["unavailable"])");
    EXPECT_EQ(throwing.play(kPlainRequest), "false");
    // These two meet the same exception and have to swallow it, since nobody waits for their
    // outcome.
    throwing.js.run("TideLoomNative.uiLanguage('en'); TideLoomNative.miniStop()");

    // A channel that answers with a plain value is as good as a resolved promise.
    FakePage plain;
    plain.js.run("window.__TIDELOOM_SHELL__ = Object.freeze({ invoke() { return 1; } })");
    plain.load_bridge();
    // The value 1 has no then() or catch(), so the bridge must not call such methods on an answer
    // directly. No closed event may follow, because nothing was refused.
    EXPECT_EQ(plain.play(kPlainRequest), "true");
    EXPECT_EQ(plain.js.run("TideLoomNative.miniExpand()"), "true");
    EXPECT_EQ(plain.js.json("fake.closed"), "[]");

    // Both channels are held to the same end: no rejection left unhandled and nothing written to
    // the console.
    for (FakePage* page : { &throwing, &plain }) {
        EXPECT_EQ(page->js.run("fake.unhandled()"), "0");
        EXPECT_EQ(page->js.json("fake.console"), "[]");
    }
}

TEST(BridgeScript, WritesNothingToTheConsole)
{
    FakePage page;
    // Starts in the loading state so that the DOMContentLoaded path is part of the run too.
    page.js.run("document.readyState = 'loading'");
    page.open();
    // Mixes accepted calls with ones that must fail quietly: a file: address, broken JSON and a
    // language code whose conversion to text throws.
    page.js.run(R"(document.dispatchEvent(new Event("DOMContentLoaded", {bubbles: true}));
                   TideLoomNative.play('{"url":"https://cdn.example.invalid/a.m3u8","key":"k"}');
                   TideLoomNative.play('{"url":"file:///etc/passwd"}');
                   TideLoomNative.play('{oops');
                   TideLoomNative.subtitles('{"tracks":[]}');
                   TideLoomNative.miniRect('{"x":1}');
                   TideLoomNative.miniExpand();
                   TideLoomNative.miniStop();
                   TideLoomNative.uiLanguage({ toString() { throw new Error("no text"); } });
                   TideLoomNative.tvFavorites();
                   fake.press({key: "ArrowUp"});
                   fake.press({key: "F11"});
                   document.dispatchEvent(new Event("fullscreenchange", {bubbles: true}));)");
    // Read before the loop, so that every message sent so far is refused exactly once.
    const int sent = page.sent_count();
    for (int i = 0; i < sent; ++i)
        page.fail(i, "unavailable");
    // The refused native_play has marked the player unavailable by now, so this play takes the
    // early way out, which must be silent as well.
    page.js.run("TideLoomNative.play('{\"url\":\"https://cdn.example.invalid/b.m3u8\"}')");

    EXPECT_EQ(page.js.json("fake.console"), "[]");
    EXPECT_EQ(page.js.run("fake.unhandled()"), "0");
    // Searching the source covers the branches that the calls above do not reach.
    EXPECT_EQ(read_source("src/bridge/bridge.js").find("console"), std::string::npos);
}

} // namespace
} // namespace tideloom::test
