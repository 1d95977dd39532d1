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
    test::ScopedEnv all_proxy("ALL_PROXY", "http://127.0.0.1:9");

    RecordingSink sink;
    Status got = agent().get(server.url("/latest.json"), sink);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(sink.body, "{}");
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_TRUE(requests[0].starts_with("GET /latest.json HTTP/1.1\r\n")) << requests[0];
    EXPECT_NE(requests[0].find("\r\nUser-Agent: TideLoomPlayer/1.0.4 (" + std::string(platform_name) + ")"), std::string::npos) << requests[0];
}

TEST(HttpAgent, FailuresAreOneLineFromTheClient)
{
    CannedHttpServer server;
    server.answer("/missing", "HTTP/1.1 404 Not Found\r\nContent-Length: 5\r\n\r\nnope!");
    server.answer("/broken", "HTTP/1.1 500 Oops\r\nContent-Length: 0\r\n\r\n");
    server.answer("/short", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly this");
    server.answer("/loop", "HTTP/1.1 302 Found\r\nLocation: /loop\r\nContent-Length: 0\r\n\r\n");
    server.answer("/to-ftp", "HTTP/1.1 302 Found\r\nLocation: ftp://127.0.0.1/x\r\nContent-Length: 0\r\n\r\n");
    server.answer("/garbage", "not http at all\r\n\r\n");

    struct Case {
        std::string url;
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
    for (int i = 0; i < 5; ++i)
        server.answer("/r" + std::to_string(i), "HTTP/1.1 301 Moved\r\nLocation: /r" + std::to_string(i + 1) + "\r\nContent-Length: 0\r\n\r\n");
    server.answer("/r5", CannedHttpServer::ok("arrived"));
    RecordingSink sink;
    Status got = agent().get(server.url("/r0"), sink);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(sink.body, "arrived");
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
    EXPECT_EQ(sink.body().size(), 262'144u);
}

TEST(HttpAgent, ASinkFailureEndsTheRequestWithItsOwnText)
{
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
