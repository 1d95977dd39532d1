#pragma once

// The program's HTTP client, on libcurl (the self-update and the player's subtitle files): GET only, the
// body handed on in pieces as it arrives.
//
// Settings of every request: the given user agent; 10 seconds to connect; 30 seconds for each single
// read (no byte for that long ends the request) and, unless set, no limit for the request as a whole;
// no proxy unless asked for; at most 5 redirects; http and https only, and after a redirect https only
// when the request began on https; TLS certificates checked against the system's CA bundle. A status of
// 400 or higher is a failure.
//
// Every address, the first and each redirect's target, is read once, by the URL parser; the client is
// handed its serialisation, so the server that is asked is the one the checks saw.

#include "base/result.h"
#include "base/url.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <span>
#include <string>

namespace tideloom {

struct HttpSettings {
    std::string user_agent;
    std::chrono::seconds connect_timeout { 10 };
    std::chrono::seconds read_timeout { 30 };
    std::size_t piece_size { 16'384 }; // the most bytes handed to the sink at once (1,024 or more)
    std::chrono::seconds total_timeout { 0 }; // for the whole request, redirects included; 0: none
    bool environment_proxy { false };         // the proxy of http_proxy/https_proxy, as mpv uses it
    std::string ca_file;                      // the authorities' bundle; empty: libcurl's own default
    // When set, each redirect's target must pass, as the URL parser reads it against the address it came
    // from (http or https with a host, after the https-only rule): exactly where the next request goes.
    // A refused one fails the request with "refused a redirect" before anything is sent there.
    std::function<bool(Url const& target)> allow_redirect;
    // When set, asked at least once a second while the request runs; true ends it as "cancelled".
    std::function<bool()> cancelled;
};

// Where a body goes. Its failures end the request with their own text.
class BodySink {
public:
    virtual ~BodySink() = default;
    // The response has arrived with a status below 400; called once, before the first piece.
    virtual Status begin() = 0;
    // One piece of the body, at most `piece_size` bytes. False stops the transfer without an error:
    // the sink has all it wants.
    virtual Result<bool> piece(std::span<char const> bytes) = 0;
};

class HttpAgent {
public:
    explicit HttpAgent(HttpSettings settings) : m_settings(std::move(settings)) { }

    // Sends GET to `url` (any text the URL parser reads as http or https with a host) and streams the
    // body into `sink`. A failure is one line: the client's description (no response, a status of 400
    // or higher, a broken transfer) or the sink's own.
    Status get(std::string const& url, BodySink& sink) const;

private:
    HttpSettings m_settings;
};

// A sink that keeps up to `limit` bytes in memory and then stops the transfer.
class MemorySink final : public BodySink {
public:
    explicit MemorySink(std::size_t limit) : m_limit(limit) { }
    Status begin() override { return {}; }
    Result<bool> piece(std::span<char const> bytes) override;
    std::string const& body() const { return m_body; }

private:
    std::size_t m_limit;
    std::string m_body;
};

}
