// The offline start page: its markup, and its inline script run against a fake document.

#include "js_realm.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <utility>
#include <vector>

namespace tideloom::test {
namespace {

// Stands in the page file where the host belongs. StartPage fills it in, while MarkupAsShipped
// looks for it in the raw file.
constexpr const char* kHostPlaceholder = "__TIDELOOM_PLAYER_HOST__";
// Where the button leads when `to` is missing or refused, for a page served with StartPage's
// default host.
constexpr const char* kDefaultTarget = "https://player.tideloom.tv/webplayer/";

// Title, text and button label, in the order page.texts() returns them, because the tests compare
// by index.
const std::string kEnglish[] = { "No connection",
    "TideLoom could not reach the player. Check your internet connection.", "Try again" };
// These texts are kept in the page's script as quoted strings, whereas the English ones are in the
// markup and show when the script changes nothing.
const std::string kHungarian[] = { "Nincs kapcsolat",
    "A TideLoom nem éri el a lejátszót. Ellenőrizd az internetkapcsolatot.", "Újra" };

std::string page_html() { return read_source("src/assets/index.html"); }

// Just enough of a browser for the page's script. URLSearchParams reads the query as form data.
constexpr const char* kFakeBrowser = R"(
    "use strict";
    const elements = {};
    globalThis.page = { elements, replaced: [], assigned: false };
    for (const [id, text] of Object.entries(SEEDS)) {
        elements[id] = { id, textContent: text, listeners: [],
            addEventListener(type, callback) { this.listeners.push({ type, callback }); } };
    }
    globalThis.document = { documentElement: { lang: "en" }, getElementById: (id) => elements[id] || null };
    globalThis.navigator = "LANGUAGE" in globalThis ? { language: LANGUAGE } : {};
    globalThis.location = { search: SEARCH, replace(url) { page.replaced.push(String(url)); } };
    Object.defineProperty(location, "href", { get: () => "", set: () => { page.assigned = true; } });
    const decode = (text) => {
        text = text.replace(/\+/g, " ");
        try { return decodeURIComponent(text); } catch (e) { return text; }
    };
    globalThis.URLSearchParams = class {
        constructor(query) {
            this.pairs = String(query).replace(/^\?/, "").split("&").filter((part) => part !== "").map((part) => {
                const at = part.indexOf("=");
                return at < 0 ? [decode(part), ""] : [decode(part.slice(0, at)), decode(part.slice(at + 1))];
            });
        }
        get(name) {
            const pair = this.pairs.find((p) => p[0] === name);
            return pair ? pair[1] : null;
        }
    };
    page.texts = () => ["title", "text", "retry"].map((id) => elements[id].textContent);
    page.click = () => {
        for (const l of elements.retry.listeners) {
            if (l.type === "click") l.callback.call(elements.retry, { type: "click" });
        }
    };
)";

// The start page as the shell serves it for `host`, its script run once in a fresh context.
class StartPage {
public:
    // `language` is a JavaScript expression for navigator.language, or empty for none at all.
    StartPage(const std::string& language, const std::string& search, const std::string& host = "player.tideloom.tv")
    {
        // Must stay alive through the loop below, because std::smatch keeps iterators into the
        // searched string and copies no text.
        const std::string html = replace_all(page_html(), kHostPlaceholder, host);
        std::string seeds = "{";
        for (const char* id : { "title", "text", "retry" }) {
            std::smatch match;
            // Captures the text from the end of the element's opening tag to the next "<", so
            // these elements must hold plain text without nested tags. Taking it from the real
            // markup means the English cases test the page's own words.
            const std::regex element(std::string("id=\"") + id + "\"[^>]*>([^<]*)<");
            EXPECT_TRUE(std::regex_search(html, match, element)) << id;
            // A length above 1 means something already follows the opening brace, so a comma is
            // due. The result looks like {title: "No connection",text: "...",retry: "Try again"}.
            seeds += std::string(seeds.size() > 1 ? "," : "") + id + ": " + js_string(match[1].str());
        }
        seeds += "}";
        // Top-level vars become properties of the global object, which is where the fake browser
        // looks for LANGUAGE. An empty `language` leaves the variable out and navigator gets no
        // such property, while "undefined" gives a property that holds undefined.
        js.run("var SEEDS = " + seeds + "; var SEARCH = " + js_string(search) + ";"
            + (language.empty() ? "" : " var LANGUAGE = " + language + ";"));
        // Has to run before the page's script, which needs document, navigator and location as
        // soon as it starts.
        js.run(kFakeBrowser, "fake browser");

        // Finds only a script tag without attributes. The 8 further down is the length of
        // "<script>", so the cut starts just behind the tag.
        const size_t open = html.find("<script>");
        const size_t close = html.find("</script>");
        EXPECT_TRUE(open != std::string::npos && close != std::string::npos && open < close);
        // Tested again because EXPECT only records a failure and carries on, and substr must not
        // be given npos. The ASSERT macros, which would stop here, cannot be used in a
        // constructor.
        if (open != std::string::npos && close != std::string::npos)
            js.run(html.substr(open + 8, close - open - 8), "index.html");
    }

    // Presses the button; gives the address the page replaced itself with, or "" when it did not.
    std::string click()
    {
        js.run("page.click()");
        // The fake sets `assigned` when the script writes location.href. The page has to use
        // location.replace, which leaves no start page in the history to come back to.
        EXPECT_FALSE(js.truthy("page.assigned"));
        // The list of addresses is never emptied, so click() can be used once per StartPage; a
        // second press would make the count 2.
        EXPECT_EQ(js.run("page.replaced.length"), "1");
        // at(-1) of an empty list is undefined, which run() would give as the text "undefined";
        // the fallback turns it into "".
        return js.run("page.replaced.at(-1) || ''");
    }

    // Public so that tests can also query the fake page directly.
    JsRealm js;
};

TEST(StartPage, FollowsTheBrowserLanguage)
{
    // Each language is a JavaScript expression, hence the inner quotes. The page matches /^hu\b/i:
    // in "hu-HU" the hyphen ends the word, but in "hun" and "hu_HU" the next character still
    // belongs to it, as an underscore counts as a word character. " hu" fails at the start of the
    // text.
    const std::vector<std::pair<std::string, bool>> cases = {
        { "'hu'", true }, { "'hu-HU'", true }, { "'HU'", true }, { "'Hu-hu'", true },
        { "'hun'", false }, { "'hu_HU'", false }, { "'en-US'", false }, { "'de-DE'", false },
        { "' hu'", false }, { "''", false }, { "undefined", false }, { "", false },
    };
    for (const auto& [language, hungarian] : cases) {
        SCOPED_TRACE(language.empty() ? "no navigator.language" : language);
        StartPage page(language, "");
        // Both arrays have the same type and size, so this is a reference to one of them and
        // copies no strings.
        const auto& texts = hungarian ? kHungarian : kEnglish;
        // js_string and JSON.stringify write these texts alike, both leaving the accented letters
        // as they are, so the two can be compared as plain text.
        EXPECT_EQ(page.js.json("page.texts()"),
            "[" + js_string(texts[0]) + "," + js_string(texts[1]) + "," + js_string(texts[2]) + "]");
        // The fake document starts with "en", so only the Hungarian cases need the script to
        // change it.
        EXPECT_EQ(page.js.run("document.documentElement.lang"), hungarian ? "hu" : "en");
    }
}

TEST(StartPage, TheButtonGoesBackOnlyToThePlayerHost)
{
    // The slash after the host matters: with "player.tideloom.tv.", "player.tideloom.tv@" or
    // "player.tideloom.tv:8443" the address starts alike but leads elsewhere. Capitals in the
    // scheme or host are refused too. The query is read as form data, so "two+words" becomes "two
    // words" and a leading "+" becomes a space, which spoils the match. When `to` is given twice,
    // the first one counts.
    const std::vector<std::pair<std::string, std::string>> cases = {
        { "", kDefaultTarget },
        { "?to=", kDefaultTarget },
        { "?other=1", kDefaultTarget },
        { "?to=https%3A%2F%2Fplayer.tideloom.tv%2Fwebplayer%2F%3Fprofile%3D2%26lang%3Dhu",
            "https://player.tideloom.tv/webplayer/?profile=2&lang=hu" },
        { "?to=https://player.tideloom.tv/webplayer/live", "https://player.tideloom.tv/webplayer/live" },
        { "?to=https%3A%2F%2Fplayer.tideloom.tv%2Fsearch%3Fq%3Dtwo+words", "https://player.tideloom.tv/search?q=two words" },
        { "?to=https%3A%2F%2Fplayer.tideloom.tv%2F", "https://player.tideloom.tv/" },
        { "?from=x&to=https%3A%2F%2Fplayer.tideloom.tv%2Fa&to=https%3A%2F%2Fplayer.tideloom.tv%2Fb",
            "https://player.tideloom.tv/a" },
        { "?to=http%3A%2F%2Fplayer.tideloom.tv%2Fwebplayer%2F", kDefaultTarget },
        { "?to=https%3A%2F%2Fother.example%2Fwebplayer%2F", kDefaultTarget },
        { "?to=https%3A%2F%2Fplayer.tideloom.tv.evil.com%2F", kDefaultTarget },
        { "?to=https%3A%2F%2Fplayer.tideloom.tv%40evil.com%2F", kDefaultTarget },
        { "?to=https%3A%2F%2Fplayer.tideloom.tv", kDefaultTarget },
        { "?to=https%3A%2F%2Fplayer.tideloom.tv%3A8443%2F", kDefaultTarget },
        { "?to=HTTPS%3A%2F%2Fplayer.tideloom.tv%2F", kDefaultTarget },
        { "?to=https%3A%2F%2FPLAYER.tideloom.tv%2F", kDefaultTarget },
        { "?to=+https%3A%2F%2Fplayer.tideloom.tv%2F", kDefaultTarget },
        { "?to=javascript%3Aalert(1)", kDefaultTarget },
        { "?to=javascript%3A%2F%2Fhttps%3A%2F%2Fplayer.tideloom.tv%2F", kDefaultTarget },
        { "?to=%2F%2Fplayer.tideloom.tv%2F", kDefaultTarget },
    };
    for (const auto& [search, target] : cases) {
        SCOPED_TRACE(search);
        // Every case gets a page of its own, as the script reads its query once and click()
        // expects a single replacement.
        StartPage page("'en-US'", search);
        EXPECT_EQ(page.js.run("page.replaced.length"), "0") << "nothing happens before the click";
        EXPECT_EQ(page.click(), target);
    }
}

TEST(StartPage, UsesTheHostItIsServedFor)
{
    // The usual player host is refused here because the page was served for another one, and the
    // default target is built from that other host.
    StartPage fallback("'hu-HU'", "?to=https%3A%2F%2Fplayer.tideloom.tv%2Fwebplayer%2F", "tv.example.org");
    EXPECT_EQ(fallback.click(), "https://tv.example.org/webplayer/");

    // The same check accepts an address on the served host and keeps its path and query.
    StartPage own("'en'", "?to=https%3A%2F%2Ftv.example.org%2Fwebplayer%2F%3Fa%3D1", "tv.example.org");
    EXPECT_EQ(own.click(), "https://tv.example.org/webplayer/?a=1");
}

TEST(StartPage, MarkupAsShipped)
{
    // The file as stored, with the host placeholder still in it.
    const std::string html = page_html();

    // Every line ends in CR LF, the last one included.
    for (size_t i = 0; i < html.size(); ++i) {
        if (html[i] == '\n') {
            // The test for i > 0 comes first so that a line feed at byte 0 fails cleanly instead
            // of reading before the start of the text.
            ASSERT_TRUE(i > 0 && html[i - 1] == '\r') << "bare LF at byte " << i;
        }
        // Together with the check above, this allows CR and LF only as a pair. A CR as the very
        // last byte fails as well.
        if (html[i] == '\r') {
            ASSERT_TRUE(i + 1 < html.size() && html[i + 1] == '\n') << "bare CR at byte " << i;
        }
    }
    // With fewer than two bytes the subtraction below would wrap around and substr would throw.
    ASSERT_GE(html.size(), 2u);
    EXPECT_EQ(html.substr(html.size() - 2), "\r\n");

    // Each part may stand anywhere, so their order is not tested. The texts come from kEnglish and
    // kHungarian, which ties the markup to the strings the language test expects, and js_string
    // adds the double quotes the script must use.
    const std::vector<std::string> parts = {
        "<!doctype html>\r\n<html lang=\"en\">",
        "<meta charset=\"utf-8\">",
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">",
        "<title>TideLoom Player</title>",
        "<h1 id=\"title\">" + kEnglish[0] + "</h1>",
        "<p id=\"text\">" + kEnglish[1] + "</p>",
        "<p><button id=\"retry\" type=\"button\" autofocus>" + kEnglish[2] + "</button></p>",
        js_string(kHungarian[0]),
        js_string(kHungarian[1]),
        js_string(kHungarian[2]),
        "/^hu\\b/i",
        "location.replace(",
        // The style sheet.
        "html, body { margin: 0; height: 100%; background: #0b0d12; color: #e8eaf0; "
        "font: 16px/1.5 \"Segoe UI\", system-ui, sans-serif; }",
        "main { height: 100%; display: grid; place-content: center; text-align: center; gap: 12px; }",
        "button { font: inherit; padding: 10px 22px; border-radius: 8px; border: none; background: #e50914; "
        "color: #fff; cursor: pointer; }",
        "button:focus-visible { outline: 3px solid #fff; outline-offset: 3px; }",
        "p { margin: 0; color: #a9adbb; }",
    };
    for (const std::string& part : parts)
        EXPECT_NE(html.find(part), std::string::npos) << part;
    // The loop has only shown that the doctype is present; here it must be the very first thing,
    // with not even a byte order mark before it.
    EXPECT_EQ(html.find("<!doctype html>"), 0u);

    // Self-contained, and the host comes from the build.
    for (const char* outside : { "src=", "href=", "<link", "url(", "@import", "<img", "tideloom.tv" })
        EXPECT_EQ(html.find(outside), std::string::npos) << outside;
    // Goes with the "tideloom.tv" check above: the file names no player host itself, so the
    // placeholder has to be there to supply one.
    EXPECT_NE(html.find(kHostPlaceholder), std::string::npos);
}

} // namespace
} // namespace tideloom::test
