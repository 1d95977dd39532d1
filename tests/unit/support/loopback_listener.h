#pragma once

// A listening TCP socket on 127.0.0.1 at a port the kernel picks, for the tests' small servers. Until
// someone accepts, the kernel's backlog takes connections and the request waits unanswered.

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#ifndef _WIN32
#include "base/unique_fd.h"
#endif

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>

namespace tideloom::test {

// The few calls on a connected socket that differ between the systems. Sockets are held as int: a
// Windows SOCKET of this process's few connections fits.
#ifdef _WIN32
inline bool start_sockets()
{
    static bool const started = [] {
        WSADATA data;
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}
inline void close_socket(int fd) { ::closesocket(static_cast<SOCKET>(fd)); }
inline void shutdown_sending(int fd) { ::shutdown(static_cast<SOCKET>(fd), SD_SEND); }
inline constexpr int no_signal = 0;
#else
inline bool start_sockets() { return true; }
inline void close_socket(int fd) { ::close(fd); }
inline void shutdown_sending(int fd) { ::shutdown(fd, SHUT_WR); }
inline constexpr int no_signal = MSG_NOSIGNAL;
#endif

// Owns a socket. On POSIX a socket is a file descriptor like any other; Windows closes it with its own call.
#ifdef _WIN32
class Socket {
public:
    Socket() = default;
    explicit Socket(int fd) : m_fd(fd) { }
    Socket(Socket&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) { }
    Socket& operator=(Socket&& other) noexcept
    {
        if (this != &other)
            reset(std::exchange(other.m_fd, -1));
        return *this;
    }
    ~Socket() { reset(); }
    int get() const { return m_fd; }
    explicit operator bool() const { return m_fd >= 0; }
    void reset(int fd = -1)
    {
        if (m_fd >= 0)
            close_socket(m_fd);
        m_fd = fd;
    }

private:
    int m_fd = -1;
};
#else
using Socket = UniqueFd;
#endif

class LoopbackListener {
public:
    explicit LoopbackListener(int backlog = 16)
    {
        start_sockets();
#ifdef _WIN32
        m_fd.reset(static_cast<int>(::socket(AF_INET, SOCK_STREAM, 0)));
#else
        m_fd.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
#endif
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
    Socket accept_within(std::chrono::milliseconds limit) const
    {
#ifdef _WIN32
        WSAPOLLFD ready { static_cast<SOCKET>(m_fd.get()), POLLRDNORM, 0 };
        if (::WSAPoll(&ready, 1, static_cast<int>(limit.count())) <= 0)
            return Socket();
        SOCKET client = ::accept(static_cast<SOCKET>(m_fd.get()), nullptr, nullptr);
        return Socket(client == INVALID_SOCKET ? -1 : static_cast<int>(client));
#else
        pollfd ready { m_fd.get(), POLLIN, 0 };
        if (::poll(&ready, 1, static_cast<int>(limit.count())) <= 0)
            return Socket();
        return Socket(::accept4(m_fd.get(), nullptr, nullptr, SOCK_CLOEXEC));
#endif
    }
    std::uint16_t port() const { return m_port; }
    std::string origin(char const* scheme = "http") const { return std::string(scheme) + "://127.0.0.1:" + std::to_string(m_port); }

private:
    Socket m_fd;
    std::uint16_t m_port { 0 };
};

}
