// The program's HTTP client on Windows, on WinHTTP, with the settings of http_agent.h: no proxy unless
// asked for, 10 s to connect and 30 s for each read by default, at most 5 redirects, and none from
// https to plain http. TLS certificates are checked against the system's store; a separate bundle
// file (HttpSettings::ca_file) is a Linux notion and is refused here rather than ignored.

#include "base/http_agent.h"

#include "base/environment.h"
#include "base/text.h"
#include "base/url.h"
#include "base/windows_text.h"

#include <windows.h>

#include <winhttp.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tideloom {

namespace {

using Clock = std::chrono::steady_clock;
constexpr int max_redirects = 5;

class Internet {
public:
    explicit Internet(HINTERNET handle = nullptr) : m_handle(handle) { }
    ~Internet() { close(); }
    Internet(Internet const&) = delete;
    Internet& operator=(Internet const&) = delete;
    HINTERNET get() const { return m_handle.load(); }
    explicit operator bool() const { return get() != nullptr; }
    // Closing from another thread is how WinHTTP calls off a blocked synchronous call; whoever takes
    // the handle first closes it, once.
    void close()
    {
        if (HINTERNET handle = m_handle.exchange(nullptr))
            ::WinHttpCloseHandle(handle);
    }

private:
    std::atomic<HINTERNET> m_handle;
};


std::string winhttp_error(DWORD code)
{
    switch (code) {
    case ERROR_WINHTTP_TIMEOUT:
        return "timed out";
    case ERROR_WINHTTP_CANNOT_CONNECT:
        return "could not connect to the server";
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
        return "could not resolve the host name";
    case ERROR_WINHTTP_REDIRECT_FAILED:
        return "refused a redirect from https to another scheme";
    case ERROR_WINHTTP_SECURE_FAILURE:
        return "the server's certificate was not accepted";
    case ERROR_WINHTTP_CONNECTION_ERROR:
        return "the connection broke";
    default:
        break;
    }
    // WinHTTP's texts live in its own module, not the system's table.
    wchar_t* buffer = nullptr;
    DWORD length = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS,
        ::GetModuleHandleW(L"winhttp.dll"), code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    if (length == 0 || !buffer)
        return windows_error_text(code);
    std::wstring text(buffer, length);
    ::LocalFree(buffer);
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' '))
        text.pop_back();
    return utf8(text);
}

// Asks `cancelled` and watches the deadline about once a second while one request runs, and closes
// the request when either says so: a blocked WinHTTP call then returns at once.
class Watcher {
public:
    Watcher(Internet& request, std::function<bool()> const& cancelled, std::optional<Clock::time_point> deadline)
        : m_request(request), m_cancelled(cancelled), m_deadline(deadline)
    {
        if (m_cancelled || m_deadline)
            m_thread = std::thread([this] { watch(); });
    }
    ~Watcher()
    {
        {
            std::lock_guard lock(m_mutex);
            m_done = true;
        }
        m_wake.notify_all();
        if (m_thread.joinable())
            m_thread.join();
    }
    Watcher(Watcher const&) = delete;
    Watcher& operator=(Watcher const&) = delete;

    // Why the request was closed, when it was.
    std::optional<std::string> reason() const
    {
        std::lock_guard lock(m_mutex);
        return m_reason;
    }

private:
    void watch()
    {
        for (;;) {
            auto next = Clock::now() + std::chrono::seconds(1);
            if (m_deadline && *m_deadline < next)
                next = *m_deadline;
            {
                std::unique_lock lock(m_mutex);
                if (m_wake.wait_until(lock, next, [this] { return m_done; }))
                    return;
            }
            std::optional<std::string> reason;
            if (m_deadline && Clock::now() >= *m_deadline)
                reason = "timed out";
            else if (m_cancelled && m_cancelled())
                reason = "cancelled";
            if (reason) {
                {
                    std::lock_guard lock(m_mutex);
                    m_reason = reason;
                }
                m_request.close();
                return;
            }
        }
    }

    Internet& m_request;
    std::function<bool()> const& m_cancelled;
    std::optional<Clock::time_point> m_deadline;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_done { false };
    std::optional<std::string> m_reason;
    std::thread m_thread;
};

std::optional<std::wstring> query_header(HINTERNET request, DWORD which)
{
    DWORD size = 0;
    ::WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &size, WINHTTP_NO_HEADER_INDEX);
    if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0)
        return std::nullopt;
    std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
    if (!::WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &size, WINHTTP_NO_HEADER_INDEX))
        return std::nullopt;
    value.resize(size / sizeof(wchar_t));
    return value;
}

// The environment's proxy for the scheme, the way mpv reads it on Linux.
std::optional<std::wstring> environment_proxy(bool https)
{
    static constexpr char const* secure_names[] = { "https_proxy", "HTTPS_PROXY" };
    static constexpr char const* plain_names[] = { "http_proxy", "HTTP_PROXY" };
    for (char const* name : https ? secure_names : plain_names) {
        if (auto value = read_env(name); value && !value->empty())
            return utf16(*value);
    }
    return std::nullopt;
}

}

Status HttpAgent::get(std::string const& url, BodySink& sink) const
{
    if (!m_settings.ca_file.empty())
        return fail("a certificate bundle file is not supported on Windows");
    auto first = Url::parse(url);
    if (!first)
        return fail("not a URL");
    bool const starts_secure = first->scheme() == "https";
    std::optional<std::wstring> proxy = m_settings.environment_proxy ? environment_proxy(starts_secure) : std::nullopt;

    Internet session(::WinHttpOpen(utf16(m_settings.user_agent).c_str(),
        proxy ? WINHTTP_ACCESS_TYPE_NAMED_PROXY : WINHTTP_ACCESS_TYPE_NO_PROXY,
        proxy ? proxy->c_str() : WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session)
        return fail("cannot create an HTTP request: " + winhttp_error(::GetLastError()));

    std::optional<Clock::time_point> deadline;
    if (m_settings.total_timeout.count() > 0)
        deadline = Clock::now() + m_settings.total_timeout;
    int const connect_ms = static_cast<int>(std::chrono::milliseconds(m_settings.connect_timeout).count());
    int const read_ms = static_cast<int>(std::chrono::milliseconds(m_settings.read_timeout).count());
    ::WinHttpSetTimeouts(session.get(), connect_ms, connect_ms, read_ms, read_ms);

    // The parser's serialisation from the start: each hop is read once, and WinHTTP gets its parts.
    std::string target = first->href();
    for (int redirects = 0;; ++redirects) {
        if (deadline && Clock::now() >= *deadline)
            return fail("timed out");
        auto parsed = Url::parse(target);
        if (!parsed)
            return fail("not a URL");
        bool const secure = parsed->scheme() == "https";
        if (!secure && parsed->scheme() != "http")
            return fail((redirects > 0 ? "refused a redirect to " : "unsupported scheme ") + parsed->scheme());

        std::wstring host = utf16(parsed->hostname());
        // IPv6 literals come bracketed from the parser; WinHTTP wants them bare.
        if (host.size() > 2 && host.front() == L'[' && host.back() == L']')
            host = host.substr(1, host.size() - 2);
        INTERNET_PORT port = secure ? INTERNET_DEFAULT_HTTPS_PORT : INTERNET_DEFAULT_HTTP_PORT;
        if (auto explicit_port = parsed->port_number())
            port = *explicit_port;
        Internet connection(::WinHttpConnect(session.get(), host.c_str(), port, 0));
        if (!connection)
            return fail(winhttp_error(::GetLastError()));
        std::wstring path = utf16(parsed->pathname() + parsed->search());
        Internet request(::WinHttpOpenRequest(connection.get(), L"GET", path.c_str(), nullptr, WINHTTP_NO_REFERER,
            WINHTTP_DEFAULT_ACCEPT_TYPES, secure ? WINHTTP_FLAG_SECURE : 0));
        if (!request)
            return fail(winhttp_error(::GetLastError()));
        // Redirects are followed here rather than by WinHTTP, which neither tells an endless chain from
        // a refused scheme nor lets each target be judged.
        DWORD off = WINHTTP_DISABLE_REDIRECTS;
        ::WinHttpSetOption(request.get(), WINHTTP_OPTION_DISABLE_FEATURE, &off, sizeof off);
        if (deadline) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
            int limit = static_cast<int>(std::max<long long>(1, std::min<long long>(left, read_ms)));
            ::WinHttpSetTimeouts(request.get(), std::min(limit, connect_ms), std::min(limit, connect_ms), limit, limit);
        }

        Watcher watcher(request, m_settings.cancelled, deadline);
        auto broken = [&](DWORD code) -> Status {
            if (auto reason = watcher.reason())
                return fail(*reason);
            return fail(winhttp_error(code));
        };
        if (!::WinHttpSendRequest(request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0)
            || !::WinHttpReceiveResponse(request.get(), nullptr))
            return broken(::GetLastError());

        DWORD status = 0;
        DWORD size = sizeof status;
        if (!::WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                &status, &size, WINHTTP_NO_HEADER_INDEX))
            return broken(::GetLastError());
        if (status >= 300 && status < 400) {
            auto location = query_header(request.get(), WINHTTP_QUERY_LOCATION);
            if (!location)
                return fail("a redirect without a target");
            if (redirects == max_redirects)
                return fail("Maximum (" + std::to_string(max_redirects) + ") redirects followed");
            auto next = Url::parse(utf8(*location), &*parsed);
            if (!next)
                return fail("a redirect without a target");
            std::string absolute = next->href();
            // A request that starts on https stays there: a redirect cannot take it to plain http.
            if (starts_secure && next->scheme() != "https")
                return fail("refused a redirect from https to another scheme");
            if (m_settings.allow_redirect && !m_settings.allow_redirect(*next))
                return fail("refused a redirect");
            target = std::move(absolute);
            continue;
        }
        if (status >= 400)
            return fail("The requested URL returned error: " + std::to_string(status));

        // WinHTTP takes a connection that closes before the announced length as the body's end.
        std::optional<std::uint64_t> announced;
        if (auto length = query_header(request.get(), WINHTTP_QUERY_CONTENT_LENGTH)) {
            try {
                announced = std::stoull(utf8(*length));
            } catch (std::exception const&) {
                return fail("a response with an unreadable length");
            }
        }
        TRY(sink.begin());
        std::vector<char> buffer(std::max<std::size_t>(m_settings.piece_size, 1024));
        std::uint64_t received = 0;
        for (;;) {
            DWORD got = 0;
            if (!::WinHttpReadData(request.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &got))
                return broken(::GetLastError());
            if (got == 0) {
                if (announced && received < *announced)
                    return fail("transfer closed with " + std::to_string(*announced - received) + " bytes remaining to read");
                return {};
            }
            received += got;
            TRY_ASSIGN(bool const more, sink.piece(std::span<char const>(buffer.data(), got)));
            if (!more)
                return {};
        }
    }
}

Result<bool> MemorySink::piece(std::span<char const> bytes)
{
    std::size_t room = m_limit - m_body.size();
    m_body.append(bytes.data(), std::min(room, bytes.size()));
    return m_body.size() < m_limit;
}

}
