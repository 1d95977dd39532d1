/*
 * Runs the devtools front between a real client socket and a fake inspector, all on the loopback
 * address, and checks what passes through. A test starts the inspector, opens the front with the
 * inspector's port as its backend, and sends raw HTTP text through a client. It then looks at both
 * ends: what the client got back, and what the inspector recorded or whether it was reached at
 * all. The inspector is declared first so that it is destroyed last, because its destructor waits
 * for its connections to end. The last test covers the choice of a free port.
 */
#include "shell/devtools/devtools_front.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tideloom {
namespace {

using namespace std::chrono_literals;

// Returns a listening descriptor that the caller must close, or -1 when the port cannot be bound
// or listened on. Port 0 lets the kernel pick a free port, which port_of then reads back; this
// keeps tests that run side by side from colliding.
int listen_loopback(uint16_t port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 16) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Asks the socket for the address it is really bound to, as the number passed to bind may have
// been 0, and converts the port from network to host byte order.
uint16_t port_of(int fd)
{
    sockaddr_in address {};
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

// send may take only part of the data, so the part taken is cut off the front and the rest tried
// again. MSG_NOSIGNAL turns writing to a closed peer into an error return; otherwise SIGPIPE would
// end the whole test process.
bool send_all(int fd, std::string_view data)
{
    while (!data.empty()) {
        auto n = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// Stands in for WebKit's inspector server. By the request's path: /socket/… agrees to a WebSocket and
// then echoes; /missing answers 404 and keeps the connection, as libsoup does; anything else answers
// "hello" and closes. Records every byte each connection brought.
class FakeInspector {
public:
    FakeInspector()
        : m_listener(listen_loopback(0))
        , m_thread([this] { serve(); })
    {
    }

    ~FakeInspector()
    {
        // Shutting the listener down wakes the blocked accept4, which ends serve. That thread is
        // joined first, since it is the one that adds to m_connections. The connection threads
        // then finish only when their peers have closed, so the front and the clients must be gone
        // by now. The descriptor is closed last, while no thread can still be using it.
        shutdown(m_listener, SHUT_RDWR);
        m_thread.join();
        for (auto& t : m_connections)
            t.join();
        close(m_listener);
    }

    uint16_t port() const { return port_of(m_listener); }

    // What each connection received, once that many connections have ended; nothing if they do not.
    std::vector<std::string> received(size_t ended)
    {
        std::unique_lock lock(m_mutex);
        // The wait is bounded so that a connection that never ends shows up as an empty result,
        // which fails the caller's size check, and not as a hung test.
        if (!m_changed.wait_for(lock, 5s, [&] { return m_ended >= ended; }))
            return {};
        return m_received;
    }

    size_t accepted()
    {
        std::lock_guard lock(m_mutex);
        // Counts accepted connections, including those that sent nothing, because serve adds an
        // entry before any byte is read.
        return m_received.size();
    }

private:
    void serve()
    {
        for (;;) {
            int fd = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                return;
            // Held to the end of the round, so the new entry, its index and its thread are set up
            // together. The index is passed rather than a reference, because a later emplace_back
            // may move the strings.
            std::lock_guard lock(m_mutex);
            m_received.emplace_back();
            m_connections.emplace_back([this, fd, index = m_received.size() - 1] { converse(fd, index); });
        }
    }

    void converse(int fd, size_t index)
    {
        std::string seen;
        bool answered = false;
        bool echo = false;
        char chunk[4096];
        for (;;) {
            auto n = recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0)
                break;
            seen.append(chunk, static_cast<size_t>(n));
            {
                // The record is updated before any answer goes out, so a client that has seen the
                // reply can rely on its request being recorded.
                std::lock_guard lock(m_mutex);
                m_received[index] = seen;
            }
            if (echo) {
                send_all(fd, std::string_view(chunk, static_cast<size_t>(n)));
                continue;
            }
            // Nothing is answered until the blank line ending the head has arrived. After a 404
            // this branch keeps reading and recording without replying, so a further request
            // passed on by the front would be seen.
            if (answered || seen.find("\r\n\r\n") == std::string::npos)
                continue;
            answered = true;
            if (seen.starts_with("GET /socket/")) {
                send_all(fd, "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n");
                // Bytes that came in behind the head belong to the echoed stream already. With a
                // head followed by "first", skipping the four bytes of the blank line leaves
                // "first" to send back.
                auto rest = seen.substr(seen.find("\r\n\r\n") + 4);
                send_all(fd, rest);
                echo = true;
            } else if (seen.starts_with("GET /missing")) {
                send_all(fd, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
            } else {
                send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello");
                break;
            }
        }
        close(fd);
        std::lock_guard lock(m_mutex);
        // Counted only after the last byte is recorded and the socket closed, so received returns
        // complete records for the connections it waited for.
        ++m_ended;
        m_changed.notify_all();
    }

    int m_listener;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_received;
    std::vector<std::thread> m_connections;
    size_t m_ended { 0 };
    // Declared last because members are constructed in this order: serve starts running at once
    // and uses the listener, the mutex and both vectors.
    std::thread m_thread;
};

// A client connection to the front with a bound on every wait.
class Client {
public:
    explicit Client(uint16_t port)
        : m_fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        // Limits each recv to five seconds, so a front that neither answers nor closes makes a
        // test fail instead of hang.
        timeval timeout { 5, 0 };
        setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Kept rather than asserted, since one test expects the connection to be refused.
        m_connected = connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }

    ~Client() { close(m_fd); }

    bool connected() const { return m_connected; }
    bool send(std::string_view data) { return send_all(m_fd, data); }

    // Reads until `marker` has arrived, the peer closes or nothing comes for a while.
    std::string read_until(std::string_view marker)
    {
        char chunk[4096];
        // Searches everything received so far, not just the new bytes, so a marker split over two
        // reads is found and one already present returns without waiting. The caller gets the text
        // after a timeout too and has to check it.
        while (m_data.find(marker) == std::string::npos) {
            auto n = recv(m_fd, chunk, sizeof chunk, 0);
            if (n <= 0)
                break;
            m_data.append(chunk, static_cast<size_t>(n));
        }
        return m_data;
    }

    // Reads until the peer closes (true) or the wait runs out (false).
    bool read_to_end()
    {
        char chunk[4096];
        for (;;) {
            auto n = recv(m_fd, chunk, sizeof chunk, 0);
            // 0 is an orderly close by the peer; a negative result is the timeout or a connection
            // error, and both count as not having reached the end.
            if (n == 0)
                return true;
            if (n < 0)
                return false;
            m_data.append(chunk, static_cast<size_t>(n));
        }
    }

    std::string const& data() const { return m_data; }

private:
    int m_fd;
    bool m_connected { false };
    std::string m_data;
};

// Opens the front on a port chosen by the kernel. On failure it records the error and returns
// null, so callers check the pointer before using it.
std::unique_ptr<DevtoolsFront> open_front(uint16_t backend_port, std::chrono::milliseconds head_timeout = 5s)
{
    auto front = DevtoolsFront::open({ .port = 0, .backend_port = backend_port, .head_timeout = head_timeout });
    EXPECT_TRUE(front.ok()) << (front.ok() ? "" : front.error());
    return front.ok() ? std::move(front.value()) : nullptr;
}

// The Host header has to name the front itself; a request naming another host is answered with
// 403.
std::string host_line(uint16_t port) { return "Host: 127.0.0.1:" + std::to_string(port) + "\r\n"; }

// The extra text lands between two header lines, so it must be empty or consist of whole lines,
// each with its own line ending.
std::string handshake(uint16_t port, std::string_view extra = "")
{
    return "GET /socket/1/1/WebPage HTTP/1.1\r\n" + host_line(port) + std::string(extra)
        + "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
          "Sec-WebSocket-Version: 13\r\n\r\n";
}

TEST(DevtoolsFront, AWebPagesHandshakeNeverReachesTheInspector)
{
    FakeInspector inspector;
    auto front = open_front(inspector.port());
    ASSERT_TRUE(front);
    for (auto origin_header : { "Origin: https://elsewhere.example\r\n", "Origin: null\r\n" }) {
        SCOPED_TRACE(origin_header);
        Client client(front->port());
        ASSERT_TRUE(client.send(handshake(front->port(), origin_header) + "frame bytes"));
        EXPECT_TRUE(client.read_to_end());
        EXPECT_TRUE(client.data().starts_with("HTTP/1.1 403 Forbidden\r\n")) << client.data();
    }
    // The refusal has to come before any backend connection is opened, not merely before bytes are
    // passed on.
    EXPECT_EQ(inspector.accepted(), 0u);
}

TEST(DevtoolsFront, AToolsHandshakeCarriesBytesBothWays)
{
    FakeInspector inspector;
    auto front = open_front(inspector.port());
    ASSERT_TRUE(front);
    for (auto origin_header : { "", "Origin: http://127.0.0.1:PORT\r\n" }) {
        SCOPED_TRACE(origin_header);
        std::string extra = origin_header;
        // The front's port is known only at run time, so its own origin is completed here. The
        // empty case covers a tool that sends no Origin header.
        if (auto at = extra.find("PORT"); at != std::string::npos)
            extra.replace(at, 4, std::to_string(front->port()));
        Client client(front->port());
        // Bytes sent right behind the handshake come through too, in order.
        ASSERT_TRUE(client.send(handshake(front->port(), extra) + "first"));
        EXPECT_TRUE(client.read_until("first").starts_with("HTTP/1.1 101 Switching Protocols\r\n"));
        ASSERT_TRUE(client.send("second"));
        EXPECT_TRUE(client.read_until("second").ends_with("firstsecond"));
    }
}

TEST(DevtoolsFront, APlainRequestIsTheOnlyOneOnItsConnection)
{
    FakeInspector inspector;
    auto front = open_front(inspector.port());
    ASSERT_TRUE(front);
    Client client(front->port());
    // Both requests go out in one send, so the second is already waiting behind the first. Only
    // one answer may come back, and the inspector must see the first request with keep-alive
    // changed to close and nothing of the second.
    auto first = "GET / HTTP/1.1\r\n" + host_line(front->port()) + "Connection: keep-alive\r\n\r\n";
    auto second = "GET /json HTTP/1.1\r\n" + host_line(front->port()) + "Origin: https://elsewhere.example\r\n\r\n";
    ASSERT_TRUE(client.send(first + second));
    EXPECT_TRUE(client.read_to_end());
    EXPECT_EQ(client.data(), "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello");

    auto received = inspector.received(1);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0], "GET / HTTP/1.1\r\n" + host_line(front->port()) + "Connection: close\r\n\r\n");
}

TEST(DevtoolsFront, AfterARefusedHandshakeNothingMoreReachesTheInspector)
{
    FakeInspector inspector;
    auto front = open_front(inspector.port());
    ASSERT_TRUE(front);
    {
        // The block closes the client before the record is read, as received waits for the
        // inspector's connection to end.
        Client client(front->port());
        auto refused = "GET /missing HTTP/1.1\r\n" + host_line(front->port())
            + "Upgrade: websocket\r\nConnection: Upgrade\r\n\r\n";
        ASSERT_TRUE(client.send(refused));
        EXPECT_TRUE(client.read_until("\r\n\r\n").starts_with("HTTP/1.1 404 Not Found\r\n"));
        ASSERT_TRUE(client.send("GET /json HTTP/1.1\r\n" + host_line(front->port())
            + "Origin: https://elsewhere.example\r\n\r\n"));
    }
    auto received = inspector.received(1);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_TRUE(received[0].starts_with("GET /missing "));
    EXPECT_EQ(received[0].find("/json"), std::string::npos);
}

TEST(DevtoolsFront, AnswersItselfWhenTheRequestCannotGoOn)
{
    FakeInspector inspector;
    // The short limit lets the unfinished head time out quickly, well within the client's own five
    // seconds, so the 408 arrives before the client gives up.
    auto front = open_front(inspector.port(), 300ms);
    ASSERT_TRUE(front);
    struct Case {
        char const* what;
        std::string request;
        std::string status_line;
    };
    Case const cases[] = {
        { "head never ends", "GET / HTTP/1.1\r\n" + host_line(front->port()), "HTTP/1.1 408 Request Timeout\r\n" },
        { "head too large", "GET / HTTP/1.1\r\n" + host_line(front->port()) + "X-Filler: " + std::string(20000, 'a') + "\r\n\r\n",
            "HTTP/1.1 431 Request Header Fields Too Large\r\n" },
        { "another host name", "GET / HTTP/1.1\r\nHost: rebound.elsewhere.example:" + std::to_string(front->port()) + "\r\n\r\n",
            "HTTP/1.1 403 Forbidden\r\n" },
        { "POST", "POST / HTTP/1.1\r\n" + host_line(front->port()) + "Content-Length: 2\r\n\r\n{}", "HTTP/1.1 405 Method Not Allowed\r\n" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        Client client(front->port());
        ASSERT_TRUE(client.send(c.request));
        EXPECT_TRUE(client.read_to_end());
        EXPECT_TRUE(client.data().starts_with(c.status_line)) << client.data().substr(0, 80);
    }
    EXPECT_EQ(inspector.accepted(), 0u);
}

TEST(DevtoolsFront, SaysSoWhenTheInspectorIsNotRunning)
{
    // Binding and closing again gives a port number on which nothing is listening any more, so
    // connecting to the backend is refused.
    int held = listen_loopback(0);
    uint16_t closed_port = port_of(held);
    close(held);
    auto front = open_front(closed_port);
    ASSERT_TRUE(front);
    Client client(front->port());
    ASSERT_TRUE(client.send(handshake(front->port())));
    EXPECT_TRUE(client.read_to_end());
    EXPECT_TRUE(client.data().starts_with("HTTP/1.1 502 Bad Gateway\r\n"));
}

TEST(DevtoolsFront, APortInUseFailsToOpen)
{
    int held = listen_loopback(0);
    // Calls open directly because open_front would record the expected error as a test failure.
    auto front = DevtoolsFront::open({ .port = port_of(held), .backend_port = 1 });
    EXPECT_FALSE(front.ok());
    close(held);
}

TEST(DevtoolsFront, ClosingEndsOpenConnections)
{
    FakeInspector inspector;
    auto front = open_front(inspector.port());
    ASSERT_TRUE(front);
    Client waiting(front->port());
    Client talking(front->port());
    ASSERT_TRUE(waiting.send("GET / HTTP/1.1\r\n"));
    ASSERT_TRUE(talking.send(handshake(front->port())));
    // Waits for the 101 reply, so that one connection is an established WebSocket and the other is
    // still in the middle of its head when the front goes away.
    talking.read_until("\r\n\r\n");
    // Read beforehand, as the pointer is null after reset.
    auto port = front->port();
    front.reset();
    EXPECT_TRUE(waiting.read_to_end());
    EXPECT_TRUE(talking.read_to_end());
    EXPECT_FALSE(Client(port).connected());
}

TEST(PickFreeLoopbackPort, SkipsPortsInUse)
{
    // Both sockets are open at the same time, so the kernel has to give them different ports.
    // Closing the second makes its port free again, while the first stays taken and is offered
    // first, so it must be skipped.
    int held = listen_loopback(0);
    int other = listen_loopback(0);
    uint16_t const taken = port_of(held);
    uint16_t const free_port = port_of(other);
    close(other);
    uint16_t const candidates[] = { taken, free_port };
    EXPECT_EQ(pick_free_loopback_port(candidates).value_or(0), free_port);
    uint16_t const none_free[] = { taken };
    EXPECT_FALSE(pick_free_loopback_port(none_free).ok());
    close(held);
}

}
}
