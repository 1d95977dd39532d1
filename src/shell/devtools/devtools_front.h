#pragma once

// The debugging port's front: a loopback listener that hands a connection on to WebKit's inspector
// server, which listens on a private port, only when its request passes check_devtools_request, and
// answers every other request itself. One request per connection, except that after a successful
// WebSocket handshake the bytes go both ways unchanged.
//
// It runs on a thread of its own with its own GLib main context, so the UI thread, which already serves
// WebKit's side of the inspector, does nothing more for it.

#include "base/result.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>

namespace tideloom {

struct DevtoolsFrontOptions {
    uint16_t port { 0 };         // where the front listens on 127.0.0.1; 0 lets the system choose
    uint16_t backend_port { 0 }; // WebKit's inspector server on 127.0.0.1
    std::chrono::milliseconds head_timeout { 5000 }; // for the whole request head to arrive
    int max_connections { 64 };
};

class DevtoolsFront {
public:
    // Binds the port before it returns, so that a port in use is reported here.
    static Result<std::unique_ptr<DevtoolsFront>> open(DevtoolsFrontOptions const& options);

    // Stops listening, ends every connection and waits for the front's thread.
    ~DevtoolsFront();

    DevtoolsFront(DevtoolsFront const&) = delete;
    DevtoolsFront& operator=(DevtoolsFront const&) = delete;

    uint16_t port() const;

    struct State;

private:
    explicit DevtoolsFront(std::unique_ptr<State> state);

    std::unique_ptr<State> m_state;
};

// Ports that browsers refuse to fetch from or open WebSockets to (the "bad ports" of the Fetch
// standard, those an unprivileged program can bind; the longest-blocked first). WebKit's inspector
// server behind the front listens on one of them, so that a web page cannot reach it around the front
// by trying ports.
inline constexpr uint16_t browser_blocked_ports[] = {
    6665, 6666, 6667, 6668, 6669, 2049, 4045, 1719, 1720, 1723, 3659, 5060, 5061, 6566, 6697, 10080,
    4190, 6679, 6000,
};

// The first of `candidates` that can be bound on 127.0.0.1 now.
Result<uint16_t> pick_free_loopback_port(std::span<uint16_t const> candidates);

}
