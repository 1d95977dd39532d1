#pragma once

// Which requests on the debugging port may reach WebKit's inspector server. The inspector runs script
// in the player page and so can call every page command: a web page that reached it (from a browser
// on this machine, or through DNS rebinding) would own the player. Browsers always send an Origin
// header with a WebSocket handshake and with cross-origin requests, so a request whose Origin is
// absent or the inspector's own page comes from a tool or from the inspector itself.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace tideloom {

// The request head is refused when it does not fit in this many bytes.
inline constexpr size_t devtools_head_limit = 16 * 1024;

// Length of the request head at the start of `data`, up to and including its empty line, when a whole
// one has arrived.
std::optional<size_t> request_head_length(std::string_view data);

// True for no Origin and for the inspector's own page, http://127.0.0.1:PORT or http://localhost:PORT.
bool devtools_origin_allowed(std::optional<std::string_view> origin, uint16_t port);

// True for a Host of 127.0.0.1:PORT or localhost:PORT: any other name that resolves here is a page
// using DNS rebinding to become same-origin with the port.
bool devtools_host_allowed(std::string_view host, uint16_t port);

struct DevtoolsPass {
    // What to send to the inspector server. A plain request goes with "Connection: close", so that the
    // server ends the connection after its answer and no second, unchecked request can follow on it.
    std::string head;
    bool upgrade { false }; // a protocol upgrade (WebSocket): both ways once the server agrees
};

struct DevtoolsRefusal {
    int status { 400 };
    std::string_view reason;
};

using DevtoolsVerdict = std::variant<DevtoolsPass, DevtoolsRefusal>;

// Checks one whole request head (as request_head_length measured it) for the port `port`. Only GET
// and HEAD without a body pass: the inspector serves nothing else, and a body would be forwarded
// unchecked. The head must be strict HTTP/1.x with CRLF line ends, so that the server cannot read
// headers into it that this check did not see.
DevtoolsVerdict check_devtools_request(std::string_view head, uint16_t port);

// The whole HTTP response for a refusal; the connection closes after it.
std::string devtools_refusal_response(DevtoolsRefusal const& refusal);

}
