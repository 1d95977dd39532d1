#pragma once

// A page in the fake browser window of fake_dom.js, into which tests load the channel and the bridge
// script the way the shell injects them.

#include "js_realm.h"

#include <string>

namespace tideloom::test {

inline constexpr const char* kPlayerOrigin = "https://player.tideloom.tv";
inline constexpr const char* kChannelToken = "0123456789abcdef0123456789abcdef";
inline constexpr const char* kChannelEvents = "fedcba9876543210fedcba9876543210";

class FakePage {
public:
    FakePage() { js.run(read_source("tests/unit/js/fake_dom.js"), "fake_dom.js"); }

    void set_origin(const std::string& origin) { js.run("location.origin = " + js_string(origin)); }
    // The channel's two sides, the shell's world first, as the shell adds them.
    void load_channel()
    {
        load_channel_world();
        load_channel_page();
    }
    void load_channel_world()
    {
        auto source = replace_all(read_source("src/shell/channel_world.js"), "__TIDELOOM_CHANNEL_TOKEN__", kChannelToken);
        source = replace_all(source, "__TIDELOOM_CHANNEL_EVENTS__", kChannelEvents);
        js.run("(function () { with (fake.worldScope) {\n" + source + "\n} })()", "channel_world.js");
    }
    void load_channel_page()
    {
        js.run(replace_all(read_source("src/shell/channel.js"), "__TIDELOOM_CHANNEL_EVENTS__", kChannelEvents), "channel.js");
    }
    void load_bridge()
    {
        js.run(replace_all(read_source("src/bridge/bridge.js"), "__TIDELOOM_ORIGIN__", kPlayerOrigin), "bridge.js");
    }
    // Both scripts, in the order the shell injects them, on a page of the given origin.
    void open(const std::string& origin = kPlayerOrigin)
    {
        set_origin(origin);
        load_channel();
        load_bridge();
    }

    // TideLoomNative.play with the given text; gives "true" or "false".
    std::string play(const std::string& request_json) { return js.run("TideLoomNative.play(" + js_string(request_json) + ")"); }

    // The command and arguments of every message posted so far, as JSON.
    std::string sent() { return js.json("fake.sent()"); }
    std::string last_sent() { return js.json("fake.sent().at(-1)"); }
    int sent_count() { return std::stoi(js.run("fake.posts.length")); }

    // Settles the posted message with the given index.
    void reply(int index) { js.run("fake.reply(" + std::to_string(index) + ", null)"); }
    void fail(int index, const std::string& text) { js.run("fake.fail(" + std::to_string(index) + ", " + js_string(text) + ")"); }

    // Presses a key described by a KeyboardEvent init object; gives {"prevented":…,"page":…}.
    std::string press(const std::string& init) { return js.json("fake.press(" + init + ")"); }

    JsRealm js;
};

} // namespace tideloom::test
