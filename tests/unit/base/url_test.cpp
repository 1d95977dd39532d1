#include "../support/test_paths.h"
#include "base/url.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <initializer_list>
#include <iostream>
#include <map>
#include <string>

namespace tideloom {
namespace {

using nlohmann::json;

json load_url_data(std::string const& name)
{
    std::ifstream file(std::string(test::test_data_folder()) + "/url/" + name);
    EXPECT_TRUE(file) << "missing test data " << name;
    return json::parse(file, nullptr, /*allow_exceptions=*/false);
}

// Cases of the web-platform-tests vectors that are allowed to fail, keyed by "input" or
// "input <base>", each with the reason. Keep it empty unless a case cannot pass.
std::map<std::string, std::string> const k_skipped_cases = {};

// Returns an empty string when the case passes, else what differed.
std::string check_url_case(json const& test)
{
    std::string const input = test["input"];
    Result<Url> base = fail("no base");
    bool const has_base = !test["base"].is_null();
    if (has_base)
        base = Url::parse(test["base"].get<std::string>());
    Result<Url> url = has_base && !base ? Result<Url>(fail("base does not parse"))
                                        : Url::parse(input, has_base ? &*base : nullptr);

    if (test.value("failure", false))
        return url ? "parsed, expected failure; href " + url->href() : "";
    if (!url)
        return "failed: " + url.error();

    std::string differences;
    auto compare = [&](char const* field, std::string const& actual) {
        if (!test.contains(field))
            return;
        std::string const expected = test[field];
        if (actual != expected)
            differences += std::string(" ") + field + " \"" + actual + "\" expected \"" + expected + "\";";
    };
    compare("href", url->href());
    compare("protocol", url->protocol());
    compare("username", url->username());
    compare("password", url->password());
    compare("host", url->host());
    compare("hostname", url->hostname());
    compare("port", url->port());
    compare("pathname", url->pathname());
    compare("search", url->search());
    compare("hash", url->hash());
    compare("origin", url->origin());
    return differences;
}

// A host is read as the hostname of https://<input>/x.
std::string check_to_ascii_case(json const& test)
{
    std::string const input = test["input"];
    Result<Url> url = Url::parse("https://" + input + "/x");
    if (test["output"].is_null())
        return url ? "parsed, expected failure; hostname " + url->hostname() : "";
    if (!url)
        return "failed: " + url.error();
    std::string const expected = test["output"];
    return url->hostname() == expected ? "" : "hostname \"" + url->hostname() + "\" expected \"" + expected + "\"";
}

TEST(UrlConformance, WebPlatformTestVectors)
{
    json const url_cases = load_url_data("urltestdata.json");
    json const ascii_cases = load_url_data("toascii.json");
    ASSERT_TRUE(url_cases.is_array());
    ASSERT_TRUE(ascii_cases.is_array());

    int total = 0;
    int passed = 0;
    auto run = [&](json const& cases, std::string (*check)(json const&), char const* file) {
        for (json const& test : cases) {
            if (!test.is_object()) // comments
                continue;
            ++total;
            std::string key = test["input"];
            if (test.contains("base") && !test["base"].is_null())
                key += " <" + test["base"].get<std::string>() + ">";
            std::string const problem = check(test);
            if (problem.empty()) {
                ++passed;
                continue;
            }
            if (k_skipped_cases.count(key) == 0)
                ADD_FAILURE() << file << ": " << json(key).dump() << ":" << problem;
        }
    };
    run(url_cases, check_url_case, "urltestdata.json");
    run(ascii_cases, check_to_ascii_case, "toascii.json");
    std::cout << passed << " of " << total << " URL cases pass" << std::endl;
    EXPECT_GT(total, 0);
}

TEST(UrlOrigin, SerialisesSchemeHostAndNonDefaultPort)
{
    struct Case {
        char const* input;
        char const* origin;
    };
    Case const cases[] = {
        { "https://h:443/", "https://h" },
        { "http://h:80/a", "http://h" },
        { "https://h:8443/", "https://h:8443" },
        { "ws://h:443/", "ws://h:443" },
        { "HTTPS://Player.Example.COM/x?y#z", "https://player.example.com" },
        { "https://user:pw@h/", "https://h" },
        { "https://[::1]:8080/", "https://[::1]:8080" },
        { "ftp://h:21/", "ftp://h" },
        { "data:text/plain,hi", "null" },
        { "file:///tmp/x", "null" },
        { "javascript:alert(1)", "null" },
        { "about:blank", "null" },
        { "blob:https://h/x", "https://h" },
        { "blob:https://h:444/x", "https://h:444" },
        { "blob:ftp://h/x", "null" },
        { "blob:not a url", "null" },
    };
    for (Case const& c : cases) {
        auto url = Url::parse(c.input);
        ASSERT_TRUE(url) << c.input << ": " << url.error();
        EXPECT_EQ(url->origin(), c.origin) << c.input;
    }
}

TEST(UrlParse, FailureTextIsOneLineWithoutTheInput)
{
    char const* const inputs[] = {
        "https://secret-token@/",
        "https://secret-token:99999/",
        "secret-token",
        "https://secret-token\xE2\x80\x8D.example/",
        "http://[secret-token]/",
    };
    for (char const* input : inputs) {
        auto url = Url::parse(input);
        ASSERT_FALSE(url) << input;
        EXPECT_EQ(url.error().rfind("invalid URL: ", 0), 0u) << url.error();
        EXPECT_EQ(url.error().find("secret"), std::string::npos) << url.error();
        EXPECT_EQ(url.error().find('\n'), std::string::npos) << url.error();
    }
}

TEST(UrlParse, InvalidUtf8IsReadAsReplacementCharacters)
{
    // Stray bytes, a truncated sequence and an encoded surrogate each become U+FFFD.
    auto url = Url::parse("https://h/a\xFF" "b\xE2\x82?q\xED\xA0\x80#f\xC0");
    ASSERT_TRUE(url) << url.error();
    EXPECT_EQ(url->pathname(), "/a%EF%BF%BDb%EF%BF%BD");
    EXPECT_EQ(url->search(), "?q%EF%BF%BD%EF%BF%BD%EF%BF%BD");
    EXPECT_EQ(url->hash(), "#f%EF%BF%BD");

    // In a host, U+FFFD is not allowed.
    EXPECT_FALSE(Url::parse("https://h\xFF/"));
    EXPECT_FALSE(Url::parse("https://h%FF/"));
}

TEST(UrlParse, ResolvesAgainstBase)
{
    auto base = Url::parse("https://player.example/app/v2/index.html?x=1#top");
    ASSERT_TRUE(base);
    struct Case {
        char const* input;
        char const* href;
    };
    Case const cases[] = {
        { "../assets/a.js", "https://player.example/app/assets/a.js" },
        { "/root", "https://player.example/root" },
        { "?y=2", "https://player.example/app/v2/index.html?y=2" },
        { "#bottom", "https://player.example/app/v2/index.html?x=1#bottom" },
        { "//cdn.example/s.css", "https://cdn.example/s.css" },
        { "./%2e%2E/b", "https://player.example/app/b" },
        { "wss://sock.example:443/live", "wss://sock.example/live" },
    };
    for (Case const& c : cases) {
        auto url = Url::parse(c.input, &*base);
        ASSERT_TRUE(url) << c.input << ": " << url.error();
        EXPECT_EQ(url->href(), c.href) << c.input;
    }
}

TEST(DomainToAscii, MapsValidatesAndEncodes)
{
    EXPECT_EQ(domain_to_ascii("B\xC3\xBC" "cher.DE").value_or("?"), "xn--bcher-kva.de");
    EXPECT_EQ(domain_to_ascii("EXAMPLE.com").value_or("?"), "example.com");
    EXPECT_FALSE(domain_to_ascii(""));
    EXPECT_FALSE(domain_to_ascii("\xC2\xAD"));        // only an ignored code point
    EXPECT_FALSE(domain_to_ascii("xn--a.\xC3\x9F")); // invalid Punycode beside a Unicode label
}

// Hosts whose expected forms come from whatwg-url (the URL Standard's reference implementation, on
// Unicode 17.0.0); "" means the URL does not parse.
struct HostCase {
    char const* host;
    char const* hostname;
};

void expect_hosts(std::initializer_list<HostCase> cases)
{
    for (HostCase const& c : cases) {
        auto url = Url::parse("https://" + std::string(c.host) + "/");
        std::string const actual = url ? url->hostname() : "";
        EXPECT_EQ(actual, c.hostname) << json(c.host).dump();
    }
}

TEST(DomainToAscii, PunycodeWithALeadingHyphenHasNoBasicPart)
{
    // A "-" right after "xn--" separates nothing: it is read as a digit, which it is not. Read as a
    // delimiter, "xn---zca" decoded to U+00DF, and the first URL got the host of U+00DF "." U+00E9.
    expect_hosts({
        { "xn---zca.\xC3\xA9", "" },
        { "xn---ls8h.\xC3\xA9", "" },
        { "xn---bga.\xC3\xA9", "" },
        { "xn--zca.\xC3\xA9", "xn--zca.xn--9ca" },     // the same label without the hyphen
        { "xn--a-bga.\xC3\xA9", "xn--a-bga.xn--9ca" }, // "a", the delimiter, then U+00E9
        { "xn---zca", "xn---zca" },                      // all-ASCII hosts are only lowercased
    });
}

TEST(DomainToAscii, UsesUnicodeSeventeenForEveryProperty)
{
    expect_hosts({
        // U+0ECE LAO YAMAKKAN (Unicode 15) is a combining mark and cannot start a label.
        { "\xE0\xBB\x8E", "" },
        // U+2427 (Unicode 16) is a neutral symbol, allowed between right-to-left letters.
        { "\xD7\x90\xE2\x90\xA7\xD7\x90", "xn--4dba414u" },
        // U+1ADD (Unicode 17) is a mark of class 220 and goes before U+0301 (230) under NFC.
        { "a\xE1\xAB\x9D\xCC\x81", "xn--1ca814k" },
        { "a\xCC\x81\xE1\xAB\x9D", "xn--1ca814k" },
        // U+105D2 U+0307 compose to U+105C9 (Unicode 16).
        { "\xF0\x90\x97\x92\xCC\x87", "xn--ev8c" },
        { "\xF0\x90\x97\x89", "xn--ev8c" },
        // A joiner after a virama is allowed; without one it is not.
        { "\xE0\xA4\x95\xE0\xA5\x8D\xE2\x80\x8D", "xn--11b6iy14e" },
        { "\xE0\xA4\x95\xE2\x80\x8D", "" },
    });
}

TEST(FormUrlencode, EncodesNamesAndValues)
{
    struct Case {
        char const* text;
        char const* encoded;
    };
    Case const cases[] = {
        { "", "" },
        { "a b", "a+b" },
        { "*-._", "*-._" },
        { "~!'()", "%7E%21%27%28%29" },
        { "https://x/a b?c=d&e", "https%3A%2F%2Fx%2Fa+b%3Fc%3Dd%26e" },
        { "caf\xC3\xA9 \xE2\x82\xAC", "caf%C3%A9+%E2%82%AC" },
        { "+%", "%2B%25" },
        { "AZaz09", "AZaz09" },
    };
    for (Case const& c : cases)
        EXPECT_EQ(form_urlencode(c.text), c.encoded) << c.text;

    EXPECT_EQ(form_urlencode({ { "q", "a&b" }, { "lang", "en US" }, { "", "" } }), "q=a%26b&lang=en+US&=");
}

}
}
