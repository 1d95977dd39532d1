#pragma once

// A plain-HTTP server on 127.0.0.1 for the tests of HTTP clients. Each path answers with raw bytes written as
// given (status line, headers, body), so a test can send a short body, a wrong length or a redirect
// loop; the connection is closed after the answer. Every request's head is kept.

#include "loopback_listener.h"

#ifndef _WIN32
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tideloom::test {

class CannedHttpServer {
public:
    CannedHttpServer() { m_thread = std::thread([this] { serve(); }); }

    ~CannedHttpServer()
    {
        m_stop = true;
        m_thread.join();
    }

    CannedHttpServer(CannedHttpServer const&) = delete;
    CannedHttpServer& operator=(CannedHttpServer const&) = delete;

    std::string url(std::string const& path) const { return m_listener.origin() + path; }
    std::string port() const { return std::to_string(m_listener.port()); }

    void answer(std::string const& path, std::string raw)
    {
        std::lock_guard guard(m_mutex);
        m_answers[path] = std::move(raw);
    }

    // A complete 200 answer with the right length.
    static std::string ok(std::string const& body)
    {
        return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    }

    std::vector<std::string> requests()
    {
        std::lock_guard guard(m_mutex);
        return m_requests;
    }

private:
    void serve()
    {
        while (!m_stop) {
            Socket client = m_listener.accept_within(std::chrono::milliseconds(20));
            if (client)
                handle(client.get());
        }
    }

    void handle(int client)
    {
        std::string head;
        char buffer[4096];
        while (head.find("\r\n\r\n") == std::string::npos) {
            ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
            if (n <= 0)
                return;
            head.append(buffer, static_cast<std::size_t>(n));
        }
        head.resize(head.find("\r\n\r\n"));
        std::size_t path_start = head.find(' ') + 1;
        std::string path = head.substr(path_start, head.find(' ', path_start) - path_start);
        std::string raw;
        {
            std::lock_guard guard(m_mutex);
            m_requests.push_back(head);
            auto found = m_answers.find(path);
            raw = found != m_answers.end() ? found->second : "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
        }
        for (std::size_t sent = 0; sent < raw.size();) {
            ssize_t n = ::send(client, raw.data() + sent, raw.size() - sent, no_signal);
            if (n <= 0)
                return;
            sent += static_cast<std::size_t>(n);
        }
        shutdown_sending(client);
    }

    LoopbackListener m_listener;
    std::atomic<bool> m_stop { false };
    std::thread m_thread;
    std::mutex m_mutex;
    std::map<std::string, std::string> m_answers;
    std::vector<std::string> m_requests;
};

}
