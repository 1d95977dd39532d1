#include "base/http_agent.h"

#include "base/text.h"
#include "base/url.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

namespace tideloom {

namespace {

struct Transfer {
    Transfer(BodySink& s, CURL* c) : sink(s), curl(c) { }

    BodySink& sink;
    CURL* curl;
    bool begun { false };
    bool stopped_by_sink { false };
    bool redirect { false }; // the final response of this hop is a redirect, its body unwanted
    std::optional<std::string> location; // the Location header of the latest header block, as sent
    std::optional<std::string> sink_failure;

    bool begin()
    {
        if (begun)
            return true;
        // Set before the call, so the sink's begin() is not repeated even when it fails; that
        // first failure already makes the callback end the transfer.
        begun = true;
        if (Status status = sink.begin(); !status) {
            sink_failure = status.error();
            return false;
        }
        return true;
    }
};

std::string_view trim_field(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
        text.remove_suffix(1);
    return text;
}

// Headers of each response pass through here; the blank line ends a block. A final response (2xx) has
// arrived when its block ends, so an empty body still reaches the sink's begin(). A redirect's target is
// kept as the server wrote it: the URL parser, not curl, reads it against the address it came from.
size_t on_header(char* data, size_t size, size_t count, void* user)
{
    auto& transfer = *static_cast<Transfer*>(user);
    size_t length = size * count;
    std::string_view line(data, length);
    if (line.starts_with("HTTP/"))
        transfer.location.reset();
    else if (line.size() > 9 && ascii_lowercase(std::string(line.substr(0, 9))) == "location:")
        transfer.location = std::string(trim_field(line.substr(9)));
    bool end_of_block = line == "\r\n" || line == "\n";
    if (end_of_block) {
        long status = 0;
        curl_easy_getinfo(transfer.curl, CURLINFO_RESPONSE_CODE, &status);
        transfer.redirect = status >= 300 && status < 400;
        if (status >= 200 && status < 300 && !transfer.begin())
            return 0;
    }
    return length;
}

size_t on_body(char* data, size_t size, size_t count, void* user)
{
    auto& transfer = *static_cast<Transfer*>(user);
    size_t length = size * count;
    // Claims the bytes as consumed, because a short count would end the transfer with an error and
    // get() follows a redirect only after CURLE_OK.
    if (transfer.redirect)
        return length;
    // Starts the sink here for a body whose status is not 2xx, which on_header leaves alone.
    if (!transfer.begin())
        return 0;
    auto more = transfer.sink.piece(std::span<char const>(data, length));
    if (!more) {
        transfer.sink_failure = more.error();
        return 0;
    }
    if (!*more) {
        transfer.stopped_by_sink = true;
        return 0;
    }
    return length;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    auto const& cancelled = *static_cast<std::function<bool()> const*>(user);
    return cancelled() ? 1 : 0;
}

// Requests starting together on several threads wait here for one initialisation.
void init_curl_once()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlDeleter {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};

struct CurlUrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using CurlUrl = std::unique_ptr<CURLU, CurlUrlDeleter>;

std::string curl_url_part(CURLU* url, CURLUPart part, unsigned flags = 0)
{
    char* text = nullptr;
    if (curl_url_get(url, part, &text, flags) != CURLUE_OK || !text)
        return {};
    std::string copy(text);
    curl_free(text);
    return copy;
}

uint16_t effective_port(Url const& url)
{
    return url.port_number().value_or(url.scheme() == "https" ? 443 : 80);
}

// curl is handed the URL parser's serialisation of the address that was checked, and only after its own
// parser reads the same scheme, host and port from it: the server reached is the one that was judged.
Result<CurlUrl> curl_url_of(Url const& url)
{
    CurlUrl handle(curl_url());
    if (!handle)
        return fail("cannot create an HTTP request");
    if (curl_url_set(handle.get(), CURLUPART_URL, url.href().c_str(), 0) != CURLUE_OK)
        return fail("an address the HTTP client cannot read");
    bool same = curl_url_part(handle.get(), CURLUPART_SCHEME) == url.scheme()
        && curl_url_part(handle.get(), CURLUPART_HOST) == url.hostname()
        && curl_url_part(handle.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT) == std::to_string(effective_port(url));
    if (!same)
        return fail("an address the HTTP client reads differently");
    return handle;
}

constexpr long max_redirects = 5;

}

Status HttpAgent::get(std::string const& url, BodySink& sink) const
{
    // The address asked for, and then each redirect's target in turn.
    TRY_ASSIGN(Url target, Url::parse(url));
    if (target.scheme() != "http" && target.scheme() != "https")
        return fail("unsupported scheme " + target.scheme());
    if (target.hostname().empty())
        return fail("an address without a host");

    init_curl_once();
    std::unique_ptr<CURL, CurlDeleter> handle(curl_easy_init());
    if (!handle)
        return fail("cannot create an HTTP request");
    CURL* curl = handle.get();

    char error_buffer[CURL_ERROR_SIZE] = {};
    long const read_timeout = static_cast<long>(m_settings.read_timeout.count());

    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, m_settings.user_agent.c_str());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, static_cast<long>(m_settings.connect_timeout.count()));
    // curl has no per-read timer: "below one byte a second for the whole period" is the same thing.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, read_timeout);
    // An empty proxy turns proxies off, the environment's included.
    if (!m_settings.environment_proxy)
        curl_easy_setopt(curl, CURLOPT_PROXY, "");
    // Redirects are followed here, hop by hop: each target is read by the URL parser and judged as the
    // address the next request really goes to.
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!m_settings.ca_file.empty())
        curl_easy_setopt(curl, CURLOPT_CAINFO, m_settings.ca_file.c_str());
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, static_cast<long>(std::max<std::size_t>(m_settings.piece_size, 1024)));
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    if (m_settings.cancelled) {
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &m_settings.cancelled);
    }

    // A request that starts on https stays there: a redirect cannot take it to plain http, where
    // anyone on the way could answer. Plain http is only ever asked for directly (a local test server).
    bool const starts_secure = target.scheme() == "https";
    using Clock = std::chrono::steady_clock;
    std::optional<Clock::time_point> deadline;
    if (m_settings.total_timeout.count() > 0)
        deadline = Clock::now() + m_settings.total_timeout;
    for (long redirects = 0;; ++redirects) {
        if (deadline) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
            if (left <= 0)
                return fail("timed out");
            curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(left));
        }
        TRY_ASSIGN(auto address, curl_url_of(target));
        Transfer transfer(sink, curl);
        curl_easy_setopt(curl, CURLOPT_CURLU, address.get());
        curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);

        CURLcode code = curl_easy_perform(curl);
        if (code == CURLE_OK && transfer.redirect) {
            if (!transfer.location || transfer.location->empty())
                return fail("a redirect without a target");
            if (redirects == max_redirects)
                return fail("Maximum (" + std::to_string(max_redirects) + ") redirects followed");
            auto next = Url::parse(*transfer.location, &target);
            if (!next)
                return fail("a redirect without a target");
            if (next->scheme() != "http" && next->scheme() != "https")
                return fail("refused a redirect to " + next->scheme());
            if (starts_secure && next->scheme() != "https")
                return fail("refused a redirect from https to another scheme");
            if (next->hostname().empty())
                return fail("a redirect without a target");
            if (m_settings.allow_redirect && !m_settings.allow_redirect(*next))
                return fail("refused a redirect");
            target = std::move(next).value();
            continue;
        }
        if (code == CURLE_ABORTED_BY_CALLBACK)
            return fail("cancelled");
        if (transfer.sink_failure)
            return fail(*transfer.sink_failure);
        if (code == CURLE_WRITE_ERROR && transfer.stopped_by_sink)
            return {};
        if (code != CURLE_OK) {
            std::string description = error_buffer[0] ? error_buffer : curl_easy_strerror(code);
            while (!description.empty() && (description.back() == '\n' || description.back() == '\r'))
                description.pop_back();
            return fail(description);
        }
        // A final response without a header block of 2xx (curl reports success for those too).
        if (!transfer.begin())
            return fail(*transfer.sink_failure);
        return {};
    }
}

Result<bool> MemorySink::piece(std::span<char const> bytes)
{
    // The body never outgrows the limit, so this cannot wrap. With a limit of 10 and 8 bytes held,
    // a piece of 5 adds 2 and the transfer stops; the rest is dropped without an error.
    std::size_t room = m_limit - m_body.size();
    m_body.append(bytes.data(), std::min(room, bytes.size()));
    return m_body.size() < m_limit;
}

}
