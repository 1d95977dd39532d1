// From the manifest's bytes to an offer: the reading rules, every check in order, and which outcomes
// stay silent.

#include "update/manifest.h"

#include "base/url.h"

#include <gtest/gtest.h>

#include <string>

namespace tideloom {
namespace {

// 64 lower-case digits whose positions 10 to 15 are "abcdef"; the tables below rely on that when
// they swap in capitals there.
constexpr char const* digest = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// Every table runs for both builds: the Linux build reads "linux" and wants a .deb, the Windows build
// reads "windows" and wants an .exe; the texts below name them as {key}, {ext}, {EXT} and {not_package},
// and the other build's key as {other}.
UpdateTarget const* target = &linux_update_target;

// Replaces the known names and leaves other braces alone, so JSON can pass through it. Expanding a
// text twice does no harm, since the names are gone after the first time; the helpers below depend
// on this.
std::string P(std::string text)
{
    std::string ext(target->package_extension);
    std::string upper;
    // Works for the letters a to z alone: "deb" becomes "DEB", but a digit or a dot in the
    // extension would turn into some other character.
    for (char c : ext)
        upper += static_cast<char>(c - 'a' + 'A');
    UpdateTarget const& other = target == &linux_update_target ? windows_update_target : linux_update_target;
    for (auto const& [name, value] : { std::pair<std::string, std::string> { "{key}", std::string(target->manifest_key) },
             { "{other}", std::string(other.manifest_key) },
             { "{ext}", ext }, { "{EXT}", upper }, { "{not_package}", std::string(target->not_a_package) } }) {
        // The search goes on behind the inserted value, so a value is not itself expanded and the
        // loop ends even if it contained the name.
        for (std::size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + value.size()))
            text.replace(at, name.size(), value);
    }
    return text;
}

class ManifestFor : public testing::TestWithParam<UpdateTarget const*> {
protected:
    // Sets the shared pointer before each test body runs. The tables are built inside the bodies
    // for that reason: a table made earlier would be expanded for the wrong build.
    void SetUp() override { target = GetParam(); }
};

// The manifest key becomes the end of each test's name, so a failure tells which build it
// concerns. GoogleTest wants such suffixes to be unique and free of punctuation.
INSTANTIATE_TEST_SUITE_P(Builds, ManifestFor, testing::Values(&linux_update_target, &windows_update_target),
    [](testing::TestParamInfo<UpdateTarget const*> const& build) { return std::string(build.param->manifest_key); });

// A function and not a constant, since the extension changes with the build under test.
std::string package_url() { return P("https://player.example.com/static/TideLoom-Player-2.0.0-setup.{ext}"); }

InstallerSource const player_host { "player.example.com", false, {} };
// The override comes on top of the player host and does not replace it; its address includes the
// port.
InstallerSource const overridden_host { "player.example.com", true, "127.0.0.1:8080" };

SemVer running()
{
    return *parse_semver("1.0.4");
}

// The values go in unescaped, so a row can write JSON escapes, and `extra` has to bring its own
// leading comma. The default URL is worked out anew at every call and so follows the current
// build.
std::string entry(std::string const& version, std::string const& installer = package_url(), std::string const& sha = digest,
    std::string const& extra = "")
{
    return P(R"({"{key}": {"version": ")") + version + R"(", "url": ")" + installer + R"(", "sha256": ")" + sha + "\"" + extra + "}}";
}

// The array form of a manifest with this build's entry: windows first, then linux.
std::string array_manifest(std::string const& entry)
{
    // The position decides whose entry it is, so the Linux entry needs a null before it, whereas
    // the Windows one can stand alone.
    return target == &windows_update_target ? "[" + entry + "]" : "[null, " + entry + "]";
}

// The outcome in one text: "offer <version> <url> <sha256> <bytes|->", "stop" (not newer), "stop: no
// entry", or "error: <detail>".
std::string outcome(std::string const& body, InstallerSource const& source = player_host)
{
    // The body is expanded here once more, which lets rows put names such as {ext} into the URLs
    // they hand to entry().
    auto checked = check_manifest(P(body), running(), source, *target);
    if (!checked)
        return "error: " + checked.error();
    // No offer has two silent causes, and they are kept apart: an entry that is not newer, and no
    // entry for this build at all.
    if (!checked->offer)
        return checked->has_entry ? "stop" : "stop: no entry";
    UpdateOffer const& offer = *checked->offer;
    return "offer " + offer.version.text() + " " + offer.installer_url + " " + offer.sha256 + " "
        + (offer.bytes ? std::to_string(*offer.bytes) : "-");
}

TEST_P(ManifestFor, NothingToOfferStaysSilent)
{
    struct Case {
        std::string body;
        std::string outcome;
    };
    // The second row with the other build's entry lacks a field and fails, although this build has
    // nothing there: reading covers both entries. Of the last three, 1.0.4-rc.1 counts as older
    // than 1.0.4 because a pre-release precedes its release, and the blanks around 0.9.0 are no
    // error.
    Case const cases[] = {
        { "{}", "stop: no entry" },
        { R"({"{key}": null})", "stop: no entry" },
        { "[null]", "stop: no entry" },
        { "[null, null]", "stop: no entry" },
        // The other build's entry is read by the same rules, but never checked, however new it is.
        { R"({"{other}": {"version": "9.0.0", "url": "https://player.example.com/x", "sha256": "abc"}, "{key}": null})", "stop: no entry" },
        { R"({"{other}": {"version": "9.0.0"}})", "error: missing field `{other}.url`" },
        // The running version itself or older: the other fields are not looked at.
        { entry("1.0.4", "not a url", "not a digest"), "stop" },
        { entry("1.0.4-rc.1"), "stop" },
        { entry(" 0.9.0 "), "stop" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(outcome(c.body), P(c.outcome)) << P(c.body);
}

TEST_P(ManifestFor, EachBuildReadsItsOwnEntryOfTheSameForm)
{
    std::string const own = P(R"("{key}": {"version": "3.0.0", "url": "https://player.example.com/p.{ext}", "sha256": ")") + digest + "\"}";
    // With a .zip URL and "x" for a digest, this entry would fail the checks if it were put
    // through them, so the offers below show that it is read and then left alone.
    std::string const other = P(R"("{other}": {"version": "2.0.0", "url": "https://player.example.com/p.zip", "sha256": "x"})");
    EXPECT_EQ(outcome("{" + own + ", " + other + "}"), P("offer 3.0.0 https://player.example.com/p.{ext} ") + digest + " -");
    // The same two entries the other way round: the key decides, not the order.
    EXPECT_EQ(outcome("{" + other + ", " + own + "}"), P("offer 3.0.0 https://player.example.com/p.{ext} ") + digest + " -");
    // The other build's package kind is refused with this build's own text.
    std::string const wrong_kind = target == &linux_update_target ? "https://player.example.com/p.exe" : "https://player.example.com/p.deb";
    // Version, digest and host are all in order here, so the extension is the only possible ground
    // for the refusal.
    EXPECT_EQ(outcome(entry("3.0.0", wrong_kind)), P("error: {not_package}"));
}

TEST_P(ManifestFor, ANewerValidEntryBecomesAnOffer)
{
    struct Case {
        std::string body;
        std::string offer;
    };
    // Gives "0123456789ABCDEF0123..."; the matching row expects the offer to carry the lower-case
    // form.
    std::string const upper(std::string(digest).replace(10, 6, "ABCDEF"));
    // 1.0.4+2 is newer than 1.0.4 here, although plain SemVer precedence ignores build metadata.
    // 419430400 bytes is the largest size accepted; one more is refused in the next test. The
    // digest with capitals also carries a blank, a tab and a no-break space, which are all trimmed
    // before it is judged.
    Case const cases[] = {
        { entry(" 2.0.0 "), std::string("offer 2.0.0 ") + package_url() + " " + digest + " -" },
        { entry("1.0.4+2"), std::string("offer 1.0.4+2 ") + package_url() + " " + digest + " -" },
        { entry("1.0.5-beta.1", package_url(), digest, R"(, "bytes": 419430400)"),
            std::string("offer 1.0.5-beta.1 ") + package_url() + " " + digest + " 419430400" },
        { entry("2.0.0", package_url(), " " + upper + "\\t\u00a0"), std::string("offer 2.0.0 ") + package_url() + " " + std::string(digest).replace(10, 6, "abcdef") + " -" },
        { entry("2.0.0", package_url(), digest, R"(, "bytes": null, "notes": [1, 2])"), std::string("offer 2.0.0 ") + package_url() + " " + digest + " -" },
        // The URL in its normalised form; port, query and fragment are not looked at.
        { entry("2.0.0", " HTTPS://Player.Example.com:8443/a/../Setup.{EXT}?x=1#f "),
            std::string("offer 2.0.0 https://player.example.com:8443/Setup.{EXT}?x=1#f ") + digest + " -" },
        // Array forms.
        { array_manifest(R"(["2.0.0", ")" + package_url() + R"(", ")" + digest + R"(", 5])"), std::string("offer 2.0.0 ") + package_url() + " " + digest + " 5" },
        { std::string(R"({"{key}": ["2.0.0", ")") + package_url() + R"(", ")" + digest + R"("]})", std::string("offer 2.0.0 ") + package_url() + " " + digest + " -" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(outcome(c.body), P(c.offer)) << P(c.body);
}

TEST_P(ManifestFor, EachCheckFailsWithItsOwnDetail)
{
    struct Case {
        std::string body;
        std::string error;
    };
    // The digests are 63 and 65 digits long, then 64 with a "g". The row with "get?file=" ends in
    // the right extension, but in its query, and the path is what counts. The last two rows break
    // several rules at once: with a short digest, a foreign URL and size 0, the digest is named,
    // and with a foreign host, a .zip and size 0, the host.
    Case const cases[] = {
        { entry("2.0.0", package_url(), std::string(digest).substr(1)), "error: bad sha256" },
        { entry("2.0.0", package_url(), std::string(digest) + "0"), "error: bad sha256" },
        { entry("2.0.0", package_url(), std::string(digest).replace(0, 1, "g")), "error: bad sha256" },
        { entry("2.0.0", "http://player.example.com/setup.{ext}"), "error: installer is not on the player host" },
        { entry("2.0.0", "https://cdn.example.com/setup.{ext}"), "error: installer is not on the player host" },
        { entry("2.0.0", "https://player.example.com.evil.example/setup.{ext}"), "error: installer is not on the player host" },
        { entry("2.0.0", "http://localhost/setup.{ext}"), "error: installer is not on the player host" },
        { entry("2.0.0", "https://player.example.com/get?file=setup.{ext}"), P("error: {not_package}") },
        { entry("2.0.0", "https://player.example.com/setup.{ext}.zip"), P("error: {not_package}") },
        { entry("2.0.0", package_url(), digest, R"(, "bytes": 0)"), "error: bad installer size" },
        { entry("2.0.0", package_url(), digest, R"(, "bytes": 419430401)"), "error: bad installer size" },
        // The order of the checks: version, sha256, url, host, path, size.
        { entry("2.0.0", "ftp://x/y", "short", R"(, "bytes": 0)"), "error: bad sha256" },
        { entry("2.0.0", "https://cdn.example.com/setup.zip", digest, R"(, "bytes": 0)"), "error: installer is not on the player host" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(outcome(c.body), c.error) << P(c.body);
}

TEST_P(ManifestFor, OverrideAlsoAllowsPlainHttpOnThisMachine)
{
    struct Case {
        std::string installer;
        bool with_override;
        bool without_override;
    };
    Case const cases[] = {
        { "http://127.0.0.1:8080/setup.{ext}", true, false },
        { "http://localhost:8080/setup.{ext}", true, false },
        { "https://player.example.com/setup.{ext}", true, true },
        { "http://127.0.0.2/setup.{ext}", false, false },
        { "https://localhost/setup.{ext}", false, false },
        { "http://[::1]/setup.{ext}", false, false },
    };
    for (auto const& c : cases) {
        EXPECT_EQ(outcome(entry("2.0.0", c.installer), overridden_host).starts_with("offer"), c.with_override) << c.installer;
        EXPECT_EQ(outcome(entry("2.0.0", c.installer), player_host).starts_with("offer"), c.without_override) << c.installer;
    }
}

TEST_P(ManifestFor, ReaderAndParserFailuresNameTheirCause)
{
    struct Case {
        std::string body;
        std::string says;
    };
    // An empty text asks only for some error, as it is found in any string; those rows leave the
    // parser's wording open. In the second row 0xC3 announces a two-byte character, and 0x28
    // cannot continue one. Where several fields are missing, version is named first, then url,
    // whatever the order in the body.
    Case const cases[] = {
        { "\xEF\xBB\xBF{}", "byte order mark" },
        { "{\"windows\": \"\xC3\x28\"}", "stream did not contain valid UTF-8" },
        { "", "expected" },
        { "{} {}", "" },
        { "{\"windows\": null,}", "" },
        { R"({"{key}": null, "{key}": null})", "duplicate field `{key}`" },
        { entry("2.0.0", package_url(), digest, R"(, "url": "x")"), "duplicate field `{key}.url`" },
        { R"({"{key}": {}})", "missing field `{key}.version`" },
        { R"({"{key}": {"sha256": "x", "url": "y"}})", "missing field `{key}.version`" },
        { R"({"{key}": {"version": "2.0.0", "sha256": "x"}})", "missing field `{key}.url`" },
        { R"({"{key}": {"version": "2.0.0", "url": "y"}})", "missing field `{key}.sha256`" },
        { R"({"{key}": {"version": 2, "url": "y", "sha256": "x"}})", "`{key}.version`" },
        { R"({"{key}": "2.0.0"})", "`{key}`" },
        { entry("2.0.0", package_url(), digest, R"(, "bytes": -1)"), "`{key}.bytes`" },
        { entry("2.0.0", package_url(), digest, R"(, "bytes": 1.5)"), "`{key}.bytes`" },
        { entry("2.0.0", package_url(), digest, R"(, "bytes": "5")"), "`{key}.bytes`" },
        { R"({"{key}": ["2.0.0", "u"]})", "too few elements" },
        { R"({"{key}": ["2.0.0", "u", "s", 1, 2]})", "too many elements" },
        { "[]", "too few elements" },
        { "[null, null, null]", "too many elements" },
        { "null", "" },
        { entry("v2.0.0"), "version number" },
        { entry("2.0"), "three" },
        { entry("2.0.0", "not a url"), "invalid URL" },
        { entry("2.0.0", "/relative/setup.{ext}"), "invalid URL" },
    };
    for (auto const& c : cases) {
        auto result = outcome(c.body);
        EXPECT_TRUE(result.starts_with("error: ")) << P(c.body) << " -> " << result;
        EXPECT_NE(result.find(P(c.says)), std::string::npos) << P(c.body) << " -> " << result;
        // A detail has to fit on one line, so a parser message containing a line break would fail
        // here.
        EXPECT_EQ(result.find('\n'), std::string::npos) << result;
    }
}

TEST_P(ManifestFor, OnlyTheFirstPartOfALongManifestCountsWhenItIsCut)
{
    // The agent cuts the body at the size limit; what is left must hold a whole value.
    std::string fits = entry("2.0.0") + std::string(300'000, ' ');
    // The digest comes after 300'000 filler characters, so the cut falls inside the notes and
    // leaves an unfinished string. This needs a limit smaller than the whole text.
    std::string cut = std::string(R"({"{key}": {"version": "2.0.0", "url": ")") + package_url() + R"(", "notes": ")"
        + std::string(300'000, 'x') + R"(", "sha256": ")" + digest + "\"}}";
    // Expanded before the cut, so that the limit counts the bytes of the final text. What goes
    // missing is blanks behind a complete value, which do not matter.
    EXPECT_TRUE(outcome(P(fits).substr(0, manifest_size_limit)).starts_with("offer 2.0.0"));
    EXPECT_TRUE(outcome(P(cut).substr(0, manifest_size_limit)).starts_with("error: "));
}

TEST(UpdateRedirects, LeadOnlyToHttpsOnThePlayerHostOrToTheOverridesHost)
{
    struct Case {
        char const* hop;
        bool overridden;
        bool allowed;
    };
    // For the player host the port is free but https is required; for the override's address the
    // port must match, so 8081 is refused, as is localhost in place of 127.0.0.1. In the row with
    // "@" the player's name is mere user information and the host is what follows. In the one with
    // a backslash, the URL Standard reads it as a slash, so the host ends before it.
    Case const cases[] = {
        { "https://player.example.com/static/latest.json", false, true },
        { "https://player.example.com:8443/x.deb", false, true },
        { "https://PLAYER.example.com./x.deb", false, false }, // another host name: a trailing dot is one
        { "https://Player.Example.COM/x.deb", false, true },
        { "http://player.example.com/x.deb", false, false },
        { "https://elsewhere.example.test/x.deb", false, false },
        { "https://player.example.com.elsewhere.example.test/x.deb", false, false },
        { "https://player.example.com@elsewhere.example.test/x.deb", false, false },
        { "https://elsewhere.example.test\\@player.example.com/x.deb", false, false },
        { "http://127.0.0.1:8080/x.deb", false, false },
        { "http://127.0.0.1:8080/x.deb", true, true },
        { "https://127.0.0.1:8080/x.deb", true, true },
        { "http://127.1:8080/x.deb", true, true }, // the same address, as the URL Standard reads it
        { "http://127.0.0.1:8081/x.deb", true, false },
        { "http://localhost:8080/x.deb", true, false },
        { "https://elsewhere.example.test/x.deb", true, false },
        { "https://player.example.com/x.deb", true, true },
        { "ftp://127.0.0.1:8080/x.deb", true, false },
    };
    for (auto const& c : cases) {
        // Every row has to parse, including the odd ones: the question is what the rule says about
        // the host found, not whether the text is a URL.
        auto hop = Url::parse(c.hop);
        ASSERT_TRUE(hop) << c.hop;
        EXPECT_EQ(update_redirect_allowed(*hop, c.overridden ? overridden_host : player_host), c.allowed) << c.hop << (c.overridden ? " (override)" : "");
    }
    // An override whose address could not be read lets no redirect through but the player host's.
    InstallerSource const unreadable { "player.example.com", true, {} };
    // The flag is set but the address is empty; being overridden does not by itself open this
    // machine's addresses.
    EXPECT_FALSE(update_redirect_allowed(*Url::parse("http://127.0.0.1:8080/x.deb"), unreadable));
}

}
}
