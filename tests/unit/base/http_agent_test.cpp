// The update's HTTP agent against a local server: what it sends, how it reads, and what it calls a
// failure.

#include "base/http_agent.h"
#include "base/platform.h"
#include "update/update_check.h"

#include "../support/canned_http_server.h"
#include "../support/scoped_env.h"

#include <gtest/gtest.h>

#include <string>

namespace tideloom {
namespace {

using test::CannedHttpServer;

struct Fetched {
    Status status;
    std::string body;
    bool begun { false };
};

// Keeps what the agent delivers so that a test can look at it afterwards. It never fails and never
// returns false, so a transfer that ends early was ended by the server or the agent. The begun
// flag is kept apart from the body because an empty response begins without leaving any bytes.
class RecordingSink final : public BodySink {
public:
    Status begin() override
    {
        begun = true;
        return {};
    }
    Result<bool> piece(std::span<char const> bytes) override
    {
        largest_piece = std::max(largest_piece, bytes.size());
        body.append(bytes.data(), bytes.size());
        return true;
    }
    bool begun { false };
    std::string body;
    std::size_t largest_piece { 0 };
};

// Builds a new agent for each call from the settings the update uses, changing only the piece
// size. The user agent test relies on the version given here.
HttpAgent agent(std::size_t piece_size = 16'384)
{
    HttpSettings settings = update_http_settings("1.0.4");
    settings.piece_size = piece_size;
    return HttpAgent(settings);
}

TEST(HttpAgent, SendsOnePlainGetWithTheProgramsUserAgentAndNoProxy)
{
    CannedHttpServer server;
    server.answer("/latest.json", CannedHttpServer::ok("{}"));
    // A proxy from the environment must not be used: nothing listens there.
    test::ScopedEnv proxy("http_proxy", "http://127.0.0.1:9");
    // libcurl reads the proxy for http from the lower-case name and falls back to ALL_PROXY, so
    // both are set; using either would make the request fail.
    test::ScopedEnv all_proxy("ALL_PROXY", "http://127.0.0.1:9");

    RecordingSink sink;
    Status got = agent().get(server.url("/latest.json"), sink);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(sink.body, "{}");
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    // A request meant for a proxy would carry the whole URL in this line, not just the path.
    EXPECT_TRUE(requests[0].starts_with("GET /latest.json HTTP/1.1\r\n")) << requests[0];
    EXPECT_NE(requests[0].find("\r\nUser-Agent: TideLoomPlayer/1.0.4 (" + std::string(platform_name) + ")"), std::string::npos) << requests[0];
}

TEST(HttpAgent, FailuresAreOneLineFromTheClient)
{
    CannedHttpServer server;
    server.answer("/missing", "HTTP/1.1 404 Not Found\r\nContent-Length: 5\r\n\r\nnope!");
    server.answer("/broken", "HTTP/1.1 500 Oops\r\nContent-Length: 0\r\n\r\n");
    // Promises 100 bytes and sends 9, so the sink has begun by the time the transfer fails.
    server.answer("/short", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly this");
    server.answer("/loop", "HTTP/1.1 302 Found\r\nLocation: /loop\r\nContent-Length: 0\r\n\r\n");
    server.answer("/to-ftp", "HTTP/1.1 302 Found\r\nLocation: ftp://127.0.0.1/x\r\nContent-Length: 0\r\n\r\n");
    server.answer("/garbage", "not http at all\r\n\r\n");

    struct Case {
        std::string url;
        // Part of the expected error text. An empty string is found in any text, so those rows
        // only ask for some one-line error.
        std::string says;
        bool begun; // the response arrived before the failure
    };
    Case const cases[] = {
        { server.url("/missing"), "404", false },
        { server.url("/broken"), "500", false },
        { server.url("/short"), "transfer closed", true },
        { server.url("/loop"), "Maximum (5) redirects", false },
        { server.url("/to-ftp"), "ftp", false },
        { server.url("/garbage"), "", false },
        { "", "", false },
        { "ftp://127.0.0.1/file.exe", "ftp", false },
        { "http://127.0.0.1:1/refused", "", false },
    };
    for (auto const& c : cases) {
        RecordingSink sink;
        Status got = agent().get(c.url, sink);
        ASSERT_FALSE(got) << c.url;
        EXPECT_FALSE(got.error().empty()) << c.url;
        EXPECT_NE(got.error().find(c.says), std::string::npos) << c.url << ": " << got.error();
        EXPECT_EQ(got.error().find('\n'), std::string::npos) << got.error();
        EXPECT_EQ(sink.begun, c.begun) << c.url;
    }
}

TEST(HttpAgent, FollowsUpToFiveRedirects)
{
    CannedHttpServer server;
    // /r0 to /r4 redirect and /r5 answers, which uses exactly the five redirects allowed; the
    // /loop case above covers one too many.
    for (int i = 0; i < 5; ++i)
        server.answer("/r" + std::to_string(i), "HTTP/1.1 301 Moved\r\nLocation: /r" + std::to_string(i + 1) + "\r\nContent-Length: 0\r\n\r\n");
    server.answer("/r5", CannedHttpServer::ok("arrived"));
    RecordingSink sink;
    Status got = agent().get(server.url("/r0"), sink);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(sink.body, "arrived");
}

// Addresses that libcurl, reading the text itself, would take to another server than the URL parser: the
// request goes where the parser says, the address each check saw. `here` is asked for, `there` never.
TEST(HttpAgent, AsksTheServerTheUrlParserReads)
{
    CannedHttpServer here;
    CannedHttpServer there;
    std::string const p = here.port();
    std::string const q = there.port();
    struct Case {
        std::string url;
        std::string path; // what `here` is asked for
    };
    Case const cases[] = {
        { "http://127.0.0.1:" + p + "\\@127.0.0.1:" + q + "/x", "/@127.0.0.1:" + q + "/x" },
        { "http:\\\\127.0.0.1:" + p + "\\a\\b", "/a/b" },
        { "http://127.0.0.1:" + q + "@127.0.0.1:" + p + "/at", "/at" },
        { "http://u@v@127.0.0.1:" + p + "/user", "/user" },
        { "http://127.0.0.1:" + p + "/t\tab\nnew\rline", "/tabnewline" },
        { "\t http://127.0.0.1:" + p + "/trimmed \n", "/trimmed" },
        { "http://0x7f.1:" + p + "/hex", "/hex" },
        { "http://127.1:" + p + "/short", "/short" },
        { "http://2130706433:" + p + "/number", "/number" },
        { "http://0177.0.0.01:" + p + "/octal", "/octal" },
        { "http://%31%32%37.0.0.1:" + p + "/escaped", "/escaped" },
        { "http://\uFF11\uFF12\uFF17\u3002\uFF10\u3002\uFF10\u3002\uFF11:" + p + "/wide", "/wide" }, // IDNA maps them to ASCII
        { "http://LOCALHOST:" + p + "/name", "/name" },
        { "http://127.0.0.1.:" + p + "/dot", "/dot" }, // an IPv4 address may end in a dot
        { "http://127.0.0.1:" + p + "/a/%2e%2E/b/./c", "/b/c" },
        { "http://127.0.0.1:" + p + "/sp ace?q=a b#frag", "/sp%20ace?q=a%20b" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.url);
        here.answer(c.path, CannedHttpServer::ok("here"));
        RecordingSink sink;
        Status got = agent().get(c.url, sink);
        ASSERT_TRUE(got) << got.error();
        EXPECT_EQ(sink.body, "here");
    }
    // One request for each row: nothing was asked twice.
    EXPECT_EQ(here.requests().size(), std::size(cases));
    EXPECT_TRUE(there.requests().empty());
}

// Each hop's target is read by the URL parser against the address it came from, and that reading is
// what the redirect rule judges and what is asked for next.
TEST(HttpAgent, EachRedirectGoesWhereTheRuleSawItGo)
{
    CannedHttpServer here;
    CannedHttpServer there;
    std::string const p = here.port();
    std::string const q = there.port();
    auto redirect = [](std::string const& location) {
        return "HTTP/1.1 302 Found\r\nLocation: " + location + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    };
    here.answer("/backslash", redirect("http://127.0.0.1:" + p + "\\@127.0.0.1:" + q + "/x"));
    here.answer("/@127.0.0.1:" + q + "/x", CannedHttpServer::ok("here"));
    // The literal holds two backslashes, which read as "//": a new host under the same scheme, not
    // a path on this server.
    here.answer("/relative", redirect("\\\\127.0.0.1:" + q + "/x"));
    here.answer("/tab-target", CannedHttpServer::ok("here"));
    // The tab is removed and ".." cannot climb above the root, so this becomes /tab-target.
    here.answer("/tab", redirect("../ta\tb-target"));
    here.answer("/hex", redirect("http://0x7f.1:" + q + "/x"));
    // With a good answer waiting here, a request that went astray would succeed with the wrong
    // body and be noticed.
    there.answer("/x", CannedHttpServer::ok("there"));

    std::vector<std::string> judged;
    HttpSettings settings = update_http_settings("1.0.4");
    // Replaces the update's own rule with one that notes each target and lets only port p through.
    settings.allow_redirect = [&](Url const& target) {
        judged.push_back(target.href());
        return target.port() == p;
    };
    struct Case {
        char const* path;
        char const* body;     // empty: refused
        std::string judged;   // the target the rule was given
    };
    Case const cases[] = {
        { "/backslash", "here", "http://127.0.0.1:" + p + "/@127.0.0.1:" + q + "/x" },
        { "/relative", "", "http://127.0.0.1:" + q + "/x" },
        { "/tab", "here", "http://127.0.0.1:" + p + "/tab-target" },
        { "/hex", "", "http://127.0.0.1:" + q + "/x" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.path);
        judged.clear();
        RecordingSink sink;
        Status got = HttpAgent(settings).get(here.url(c.path), sink);
        // Exactly one target, already resolved and normalised: the rule sees /tab-target and not
        // the text of the Location header.
        EXPECT_EQ(judged, std::vector<std::string> { c.judged });
        if (*c.body) {
            ASSERT_TRUE(got) << got.error();
            EXPECT_EQ(sink.body, c.body);
        } else {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error(), "refused a redirect");
        }
    }
    // A refused target is never contacted, since the rule is asked before the request is made.
    EXPECT_TRUE(there.requests().empty());
}

TEST(HttpAgent, AnEmptyBodyStillBeginsAndPiecesKeepToTheirSize)
{
    CannedHttpServer server;
    server.answer("/empty", CannedHttpServer::ok(""));
    server.answer("/big", CannedHttpServer::ok(std::string(100'000, 'x')));

    RecordingSink empty;
    ASSERT_TRUE(agent().get(server.url("/empty"), empty));
    EXPECT_TRUE(empty.begun);
    EXPECT_EQ(empty.body, "");

    RecordingSink big;
    // At 8,192 bytes a piece the body needs at least 13 pieces, so the size check also shows that
    // none is lost.
    ASSERT_TRUE(agent(8'192).get(server.url("/big"), big));
    EXPECT_EQ(big.body.size(), 100'000u);
    EXPECT_LE(big.largest_piece, 8'192u);
}

TEST(HttpAgent, MemorySinkStopsAtItsLimitWithoutAnError)
{
    CannedHttpServer server;
    server.answer("/long", CannedHttpServer::ok(std::string(300'000, 'y')));
    MemorySink sink(262'144);
    Status got = agent().get(server.url("/long"), sink);
    ASSERT_TRUE(got) << got.error();
    // The sink keeps exactly its limit of the 300,000 bytes, and the request still counts as a
    // success. The status alone does not tell a caller that the body was cut.
    EXPECT_EQ(sink.body().size(), 262'144u);
}

TEST(HttpAgent, ASinkFailureEndsTheRequestWithItsOwnText)
{
    // Fails before any byte is taken, as a full disk would; the text must come back word for word,
    // not replaced by the HTTP client's own message.
    class Refusing final : public BodySink {
    public:
        Status begin() override { return fail("cannot create the file: No space left on device"); }
        Result<bool> piece(std::span<char const>) override { return true; }
    };
    CannedHttpServer server;
    server.answer("/x", CannedHttpServer::ok("body"));
    Refusing sink;
    Status got = agent().get(server.url("/x"), sink);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "cannot create the file: No space left on device");
}

}
}
