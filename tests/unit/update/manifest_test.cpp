// From the manifest's bytes to an offer: the reading rules, every check in order, and which outcomes
// stay silent.

#include "update/manifest.h"

#include <gtest/gtest.h>

#include <string>

namespace tideloom {
namespace {

constexpr char const* digest = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
constexpr char const* url = "https://player.example.com/static/TideLoom-Player-2.0.0-setup.exe";

InstallerSource const player_host { "player.example.com", false };
InstallerSource const overridden { "player.example.com", true };

SemVer running()
{
    return *parse_semver("1.0.4");
}

std::string entry(std::string const& version, std::string const& installer = url, std::string const& sha = digest,
    std::string const& extra = "")
{
    return R"({"windows": {"version": ")" + version + R"(", "url": ")" + installer + R"(", "sha256": ")" + sha + "\"" + extra + "}}";
}

// The outcome in one text: "offer <version> <url> <sha256> <bytes|->", "stop", or "error: <detail>".
std::string outcome(std::string const& body, InstallerSource const& source = player_host)
{
    auto checked = check_manifest(body, running(), source);
    if (!checked)
        return "error: " + checked.error();
    if (!*checked)
        return "stop";
    UpdateOffer const& offer = **checked;
    return "offer " + offer.version.text() + " " + offer.installer_url + " " + offer.sha256 + " "
        + (offer.bytes ? std::to_string(*offer.bytes) : "-");
}

TEST(Manifest, NothingToOfferStaysSilent)
{
    std::string const cases[] = {
        "{}",
        R"({"windows": null})",
        R"({"linux": {"version": "9.0.0"}, "windows": null})",
        "[null]",
        // The running version itself or older: the other fields are not looked at.
        entry("1.0.4", "not a url", "not a digest"),
        entry("1.0.4-rc.1"),
        entry(" 0.9.0 "),
    };
    for (auto const& body : cases)
        EXPECT_EQ(outcome(body), "stop") << body;
}

TEST(Manifest, ANewerValidEntryBecomesAnOffer)
{
    struct Case {
        std::string body;
        std::string offer;
    };
    std::string const upper(std::string(digest).replace(10, 6, "ABCDEF"));
    Case const cases[] = {
        { entry(" 2.0.0 "), std::string("offer 2.0.0 ") + url + " " + digest + " -" },
        { entry("1.0.4+2"), std::string("offer 1.0.4+2 ") + url + " " + digest + " -" },
        { entry("1.0.5-beta.1", url, digest, R"(, "bytes": 419430400)"),
            std::string("offer 1.0.5-beta.1 ") + url + " " + digest + " 419430400" },
        { entry("2.0.0", url, " " + upper + "\\t\u00a0"), std::string("offer 2.0.0 ") + url + " " + std::string(digest).replace(10, 6, "abcdef") + " -" },
        { entry("2.0.0", url, digest, R"(, "bytes": null, "notes": [1, 2])"), std::string("offer 2.0.0 ") + url + " " + digest + " -" },
        // The URL in its normalised form; port, query and fragment are not looked at.
        { entry("2.0.0", " HTTPS://Player.Example.com:8443/a/../Setup.EXE?x=1#f "),
            std::string("offer 2.0.0 https://player.example.com:8443/Setup.EXE?x=1#f ") + digest + " -" },
        // Array forms.
        { std::string(R"([["2.0.0", ")") + url + R"(", ")" + digest + R"(", 5]])", std::string("offer 2.0.0 ") + url + " " + digest + " 5" },
        { std::string(R"({"windows": ["2.0.0", ")") + url + R"(", ")" + digest + R"("]})", std::string("offer 2.0.0 ") + url + " " + digest + " -" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(outcome(c.body), c.offer) << c.body;
}

TEST(Manifest, EachCheckFailsWithItsOwnDetail)
{
    struct Case {
        std::string body;
        std::string error;
    };
    Case const cases[] = {
        { entry("2.0.0", url, std::string(digest).substr(1)), "error: bad sha256" },
        { entry("2.0.0", url, std::string(digest) + "0"), "error: bad sha256" },
        { entry("2.0.0", url, std::string(digest).replace(0, 1, "g")), "error: bad sha256" },
        { entry("2.0.0", "http://player.example.com/setup.exe"), "error: installer is not on the player host" },
        { entry("2.0.0", "https://cdn.example.com/setup.exe"), "error: installer is not on the player host" },
        { entry("2.0.0", "https://player.example.com.evil.example/setup.exe"), "error: installer is not on the player host" },
        { entry("2.0.0", "http://localhost/setup.exe"), "error: installer is not on the player host" },
        { entry("2.0.0", "https://player.example.com/get?file=setup.exe"), "error: installer is not an .exe" },
        { entry("2.0.0", "https://player.example.com/setup.exe.zip"), "error: installer is not an .exe" },
        { entry("2.0.0", url, digest, R"(, "bytes": 0)"), "error: bad installer size" },
        { entry("2.0.0", url, digest, R"(, "bytes": 419430401)"), "error: bad installer size" },
        // The order of the checks: version, sha256, url, host, path, size.
        { entry("2.0.0", "ftp://x/y", "short", R"(, "bytes": 0)"), "error: bad sha256" },
        { entry("2.0.0", "https://cdn.example.com/setup.zip", digest, R"(, "bytes": 0)"), "error: installer is not on the player host" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(outcome(c.body), c.error) << c.body;
}

TEST(Manifest, OverrideAlsoAllowsPlainHttpOnThisMachine)
{
    struct Case {
        std::string installer;
        bool with_override;
        bool without_override;
    };
    Case const cases[] = {
        { "http://127.0.0.1:8080/setup.exe", true, false },
        { "http://localhost:8080/setup.exe", true, false },
        { "https://player.example.com/setup.exe", true, true },
        { "http://127.0.0.2/setup.exe", false, false },
        { "https://localhost/setup.exe", false, false },
        { "http://[::1]/setup.exe", false, false },
    };
    for (auto const& c : cases) {
        EXPECT_EQ(outcome(entry("2.0.0", c.installer), overridden).starts_with("offer"), c.with_override) << c.installer;
        EXPECT_EQ(outcome(entry("2.0.0", c.installer), player_host).starts_with("offer"), c.without_override) << c.installer;
    }
}

TEST(Manifest, ReaderAndParserFailuresNameTheirCause)
{
    struct Case {
        std::string body;
        std::string says;
    };
    Case const cases[] = {
        { "\xEF\xBB\xBF{}", "byte order mark" },
        { "{\"windows\": \"\xC3\x28\"}", "stream did not contain valid UTF-8" },
        { "", "expected" },
        { "{} {}", "" },
        { "{\"windows\": null,}", "" },
        { R"({"windows": null, "windows": null})", "duplicate field `windows`" },
        { entry("2.0.0", url, digest, R"(, "url": "x")"), "duplicate field `windows.url`" },
        { R"({"windows": {}})", "missing field `windows.version`" },
        { R"({"windows": {"sha256": "x", "url": "y"}})", "missing field `windows.version`" },
        { R"({"windows": {"version": "2.0.0", "sha256": "x"}})", "missing field `windows.url`" },
        { R"({"windows": {"version": "2.0.0", "url": "y"}})", "missing field `windows.sha256`" },
        { R"({"windows": {"version": 2, "url": "y", "sha256": "x"}})", "`windows.version`" },
        { R"({"windows": "2.0.0"})", "`windows`" },
        { entry("2.0.0", url, digest, R"(, "bytes": -1)"), "`windows.bytes`" },
        { entry("2.0.0", url, digest, R"(, "bytes": 1.5)"), "`windows.bytes`" },
        { entry("2.0.0", url, digest, R"(, "bytes": "5")"), "`windows.bytes`" },
        { R"({"windows": ["2.0.0", "u"]})", "too few elements" },
        { R"({"windows": ["2.0.0", "u", "s", 1, 2]})", "too many elements" },
        { "[]", "too few elements" },
        { "[null, null]", "too many elements" },
        { "null", "" },
        { entry("v2.0.0"), "version number" },
        { entry("2.0"), "three" },
        { entry("2.0.0", "not a url"), "invalid URL" },
        { entry("2.0.0", "/relative/setup.exe"), "invalid URL" },
    };
    for (auto const& c : cases) {
        auto result = outcome(c.body);
        EXPECT_TRUE(result.starts_with("error: ")) << c.body << " -> " << result;
        EXPECT_NE(result.find(c.says), std::string::npos) << c.body << " -> " << result;
        EXPECT_EQ(result.find('\n'), std::string::npos) << result;
    }
}

TEST(Manifest, OnlyTheFirstPartOfALongManifestCountsWhenItIsCut)
{
    // The agent cuts the body at the size limit; what is left must hold a whole value.
    std::string fits = entry("2.0.0") + std::string(300'000, ' ');
    std::string cut = std::string(R"({"windows": {"version": "2.0.0", "url": ")") + url + R"(", "notes": ")"
        + std::string(300'000, 'x') + R"(", "sha256": ")" + digest + "\"}}";
    EXPECT_TRUE(outcome(fits.substr(0, manifest_size_limit)).starts_with("offer 2.0.0"));
    EXPECT_TRUE(outcome(cut.substr(0, manifest_size_limit)).starts_with("error: "));
}

}
}
