#pragma once

// A listening TCP socket on 127.0.0.1 at a port the kernel picks, for the tests' small servers. Until
// someone accepts, the kernel's backlog takes connections and the request waits unanswered.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/unique_fd.h"

#include <chrono>
#include <cstdint>
#include <string>

namespace tideloom::test {

class LoopbackListener {
public:
    explicit LoopbackListener(int backlog = 16)
    {
        m_fd.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(m_fd.get(), backlog);
        socklen_t size = sizeof address;
        ::getsockname(m_fd.get(), reinterpret_cast<sockaddr*>(&address), &size);
        m_port = ntohs(address.sin_port);
    }

    int fd() const { return m_fd.get(); }

    // The next connection, or none when none came within `limit`; a server's loop looks at its stop
    // flag between calls.
    UniqueFd accept_within(std::chrono::milliseconds limit) const
    {
        pollfd ready { m_fd.get(), POLLIN, 0 };
        if (::poll(&ready, 1, static_cast<int>(limit.count())) <= 0)
            return UniqueFd();
        return UniqueFd(::accept4(m_fd.get(), nullptr, nullptr, SOCK_CLOEXEC));
    }
    std::uint16_t port() const { return m_port; }
    std::string origin(char const* scheme = "http") const { return std::string(scheme) + "://127.0.0.1:" + std::to_string(m_port); }

private:
    UniqueFd m_fd;
    std::uint16_t m_port { 0 };
};

}
