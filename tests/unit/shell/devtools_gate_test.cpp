/*
 * Pins down which HTTP requests may reach a devtools server on a loopback port and what the others
 * get back. The small checks come first: the Origin value, the Host value and where a request head
 * ends. Whole heads then go through check_devtools_request, which yields either a DevtoolsPass,
 * with the head to send on and whether it is an upgrade, or a DevtoolsRefusal with an HTTP status.
 * The last test covers the response text built from a status and a message.
 */
#include "shell/devtools/devtools_gate.h"

#include <gtest/gtest.h>

namespace tideloom {
namespace {

// The same number is written out in the strings below, so a change here has to be made in them
// too.
constexpr uint16_t port = 9222;

TEST(DevtoolsGate, OriginOnlyAbsentOrTheInspectorsOwnPage)
{
    struct Case {
        // Absent and empty differ: nullopt passes, while a header that is there with an empty
        // value is refused.
        std::optional<std::string_view> origin;
        bool allowed;
    };
    // The whole text has to match one of two spellings, so a trailing slash, another scheme, a
    // missing port or a longer name that merely begins like an accepted origin is refused.
    Case const cases[] = {
        { std::nullopt, true },
        { "http://127.0.0.1:9222", true },
        { "http://localhost:9222", true },
        { "https://elsewhere.example", false },
        { "null", false },
        { "", false },
        { "http://127.0.0.1:9223", false },  // another local service's page
        { "http://127.0.0.1", false },
        { "https://127.0.0.1:9222", false },
        { "http://127.0.0.1:9222/", false },
        { "http://LOCALHOST:9222", false },  // no browser serialises an origin so
        { "http://localhost.:9222", false },
        { "http://[::1]:9222", false },
        { "http://127.0.0.1:9222.elsewhere.example", false },
        { "tideloom://localhost", false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(c.origin.value_or("(none)")));
        EXPECT_EQ(devtools_origin_allowed(c.origin, port), c.allowed);
    }
}

TEST(DevtoolsGate, HostOnlyLoopbackNamesAtThePort)
{
    struct Case {
        std::string_view host;
        bool allowed;
    };
    // Unlike in an origin, the letter case of the name does not matter here. The port must be
    // present and match digit for digit: 09222 is the same number as 9222 and is still refused.
    Case const cases[] = {
        { "127.0.0.1:9222", true },
        { "localhost:9222", true },
        { "LocalHost:9222", true },
        { "rebound.elsewhere.example:9222", false },
        { "127.0.0.1", false },
        { "localhost", false },
        { "127.0.0.1:80", false },
        { "127.0.0.1:09222", false },
        { "127.0.0.2:9222", false },
        { "localhost.:9222", false },
        { "[::1]:9222", false },
        { ":9222", false },
        { "", false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(c.host));
        EXPECT_EQ(devtools_host_allowed(c.host, port), c.allowed);
    }
}

TEST(DevtoolsGate, FindsTheEndOfTheRequestHead)
{
    // The length includes the blank line and nothing after it: 16 bytes of request line, 9 of Host
    // and 2 for the blank line make 27, without "rest".
    EXPECT_EQ(request_head_length("GET / HTTP/1.1\r\nHost: a\r\n\r\nrest"), 27u);
    // The last CRLF only ends the Host line; until an empty line follows, the head has no length.
    EXPECT_EQ(request_head_length("GET / HTTP/1.1\r\nHost: a\r\n"), std::nullopt);
    EXPECT_EQ(request_head_length("GET / HTTP/1.1\nHost: a\n\n"), std::nullopt);
}

// Ends with the blank line, so it has to come last; a header under test goes before it.
constexpr std::string_view handshake_tail = "Upgrade: websocket\r\nConnection: Upgrade\r\n"
                                            "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";

std::string request(std::string_view lines, std::string_view tail = "\r\n")
{
    return std::string(lines) + std::string(tail);
}

TEST(DevtoolsGate, DecidesWholeRequests)
{
    struct Case {
        char const* what;
        std::string head;
        // No HTTP status is 0, so it is free to mark a pass; other values are the status the
        // refusal must carry.
        int status; // 0: passes
    };
    // Stops after the Host line, without a blank line, so that a case can append its own header
    // before handshake_tail.
    std::string const ws = "GET /socket/1/1/WebPage HTTP/1.1\r\nHost: 127.0.0.1:9222\r\n";
    // A foreign origin or host gets 403, a method other than GET or HEAD 405, and a head of the
    // wrong shape 400. In "origin twice" the accepted value comes first, so a check of the first
    // header alone would let it through. Odd line breaks are refused outright, since a looser
    // reader could find an Origin header where a strict one sees part of X-A. The NUL case passes
    // its length, 10, because a plain literal would be cut off at the NUL.
    Case const cases[] = {
        { "tool handshake", request(ws, handshake_tail), 0 },
        { "inspector page handshake", request(ws + "Origin: http://127.0.0.1:9222\r\n", handshake_tail), 0 },
        { "target list", "GET / HTTP/1.1\r\nHost: localhost:9222\r\nAccept: */*\r\n\r\n", 0 },
        { "HTTP/1.0", "GET / HTTP/1.0\r\nHost: 127.0.0.1:9222\r\n\r\n", 0 },
        { "HEAD", "HEAD / HTTP/1.1\r\nHost: 127.0.0.1:9222\r\n\r\n", 0 },
        { "empty body", "GET / HTTP/1.1\r\nHost: 127.0.0.1:9222\r\nContent-Length: 0\r\n\r\n", 0 },

        { "web page handshake", request(ws + "Origin: https://elsewhere.example\r\n", handshake_tail), 403 },
        { "sandboxed frame", request(ws + "Origin: null\r\n", handshake_tail), 403 },
        { "lower-case header name", request(ws + "origin: https://elsewhere.example\r\n", handshake_tail), 403 },
        { "origin twice", request(ws + "Origin: http://127.0.0.1:9222\r\nOrigin: https://elsewhere.example\r\n",
              handshake_tail), 403 },
        { "rebound name", "GET / HTTP/1.1\r\nHost: rebound.elsewhere.example:9222\r\n\r\n", 403 },
        { "POST", "POST / HTTP/1.1\r\nHost: 127.0.0.1:9222\r\nContent-Length: 2\r\n\r\n", 405 },
        { "no host", "GET / HTTP/1.1\r\nAccept: */*\r\n\r\n", 400 },
        { "host twice", "GET / HTTP/1.1\r\nHost: 127.0.0.1:9222\r\nHost: elsewhere.example:9222\r\n\r\n", 400 },
        { "body on GET", "GET / HTTP/1.1\r\nHost: 127.0.0.1:9222\r\nContent-Length: 5\r\n\r\n", 400 },
        { "chunked body", "GET / HTTP/1.1\r\nHost: 127.0.0.1:9222\r\nTransfer-Encoding: chunked\r\n\r\n", 400 },
        { "folded header hides an origin", request(ws + "X-A: b\r\n Origin: https://elsewhere.example\r\n", handshake_tail), 400 },
        { "bare LF hides an origin", request(ws + "X-A: b\nOrigin: https://elsewhere.example\r\n", handshake_tail), 400 },
        { "bare CR", request(ws + "X-A: b\rOrigin: https://elsewhere.example\r\n", handshake_tail), 400 },
        { "space before colon", request(ws + "Origin : https://elsewhere.example\r\n", handshake_tail), 400 },
        { "NUL in a value", request(ws + std::string("X-A: b\0c\r\n", 10), handshake_tail), 400 },
        { "absolute target", "GET http://127.0.0.1:9222/ HTTP/1.1\r\nHost: 127.0.0.1:9222\r\n\r\n", 400 },
        { "HTTP/2 preface", "PRI * HTTP/2.0\r\n\r\n", 400 },
        { "no version", "GET /\r\nHost: 127.0.0.1:9222\r\n\r\n", 400 },
        { "extra space", "GET  / HTTP/1.1\r\nHost: 127.0.0.1:9222\r\n\r\n", 400 },
        { "empty", "\r\n\r\n", 400 },
        { "head not whole", "GET / HTTP/1.1\r\nHost: 127.0.0.1:9222\r\n", 400 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        auto verdict = check_devtools_request(c.head, port);
        if (c.status == 0) {
            EXPECT_TRUE(std::holds_alternative<DevtoolsPass>(verdict));
        } else {
            // Has to be an ASSERT: std::get throws when the variant holds the other alternative.
            ASSERT_TRUE(std::holds_alternative<DevtoolsRefusal>(verdict));
            EXPECT_EQ(std::get<DevtoolsRefusal>(verdict).status, c.status);
        }
    }
}

TEST(DevtoolsGate, AHandshakeGoesOnUnchanged)
{
    auto head = "GET /socket/1/1/WebPage HTTP/1.1\r\nHost: 127.0.0.1:9222\r\n" + std::string(handshake_tail);
    auto verdict = check_devtools_request(head, port);
    ASSERT_TRUE(std::holds_alternative<DevtoolsPass>(verdict));
    EXPECT_TRUE(std::get<DevtoolsPass>(verdict).upgrade);
    // Byte for byte the same, so the Upgrade, Connection and key headers all reach the server as
    // the client sent them.
    EXPECT_EQ(std::get<DevtoolsPass>(verdict).head, head);
}

TEST(DevtoolsGate, APlainRequestAsksTheServerToCloseAfterItsAnswer)
{
    struct Case {
        char const* what;
        std::string head;
    };
    // An upgrade takes both the Upgrade header and the Upgrade token in Connection. The last two
    // cases have one each, so they count as plain requests.
    Case const cases[] = {
        { "keep-alive", "GET / HTTP/1.1\r\nConnection: keep-alive\r\nHost: 127.0.0.1:9222\r\nKeep-Alive: timeout=5\r\n\r\n" },
        { "upgrade header without the connection token", "GET / HTTP/1.1\r\nHost: 127.0.0.1:9222\r\nUpgrade: websocket\r\n\r\n" },
        { "connection upgrade without an upgrade header", "GET / HTTP/1.1\r\nHost: 127.0.0.1:9222\r\nConnection: Upgrade\r\n\r\n" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        auto verdict = check_devtools_request(c.head, port);
        ASSERT_TRUE(std::holds_alternative<DevtoolsPass>(verdict));
        auto const& pass = std::get<DevtoolsPass>(verdict);
        EXPECT_FALSE(pass.upgrade);
        EXPECT_TRUE(pass.head.starts_with("GET / HTTP/1.1\r\n"));
        // The leading CRLF proves that the header starts a line of its own, and the double CRLF
        // that it is the last one.
        EXPECT_TRUE(pass.head.ends_with("\r\nConnection: close\r\n\r\n"));
        // The search minds letter case, so this one finds the client's Connection value and the
        // next one the Keep-Alive header.
        EXPECT_EQ(pass.head.find("keep-alive"), std::string::npos);
        EXPECT_EQ(pass.head.find("Keep-Alive"), std::string::npos);
        EXPECT_EQ(pass.head.find("Connection: Upgrade"), std::string::npos);
        // Host follows the removed Connection line in the first case, so this also shows that the
        // removal took no neighbour with it.
        EXPECT_NE(pass.head.find("\r\nHost: 127.0.0.1:9222\r\n"), std::string::npos);
    }
}

TEST(DevtoolsGate, RefusalIsACompleteClosingResponse)
{
    auto response = devtools_refusal_response({ 403, "No." });
    // Content-Length is 4 for a three-letter message, as the body gains a line feed.
    EXPECT_EQ(response, "HTTP/1.1 403 Forbidden\r\nContent-Type: text/plain; charset=utf-8\r\n"
                        "Content-Length: 4\r\nConnection: close\r\n\r\nNo.\n");
    // HTTP wants a 405 to name the methods that do work.
    EXPECT_NE(devtools_refusal_response({ 405, "No." }).find("\r\nAllow: GET, HEAD\r\n"), std::string::npos);
}

}
}
