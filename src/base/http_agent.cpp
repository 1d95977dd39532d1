/*
 * Runs one GET on a fresh curl handle and streams the body into the caller's sink. When the caller
 * vets redirects, the request loops, one transfer for each hop on the same handle; otherwise curl
 * follows them itself within a single transfer. The callbacks share a Transfer with the loop: they
 * note there why they stopped, then return 0, which curl reports as a plain write error. The loop
 * reads those notes after each transfer to tell a failed sink from one that has enough.
 */
#include "base/http_agent.h"

#include "base/text.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>

namespace tideloom {

namespace {

// The state of one attempt. Each hop gets a new one, so flags left by a redirect response cannot
// leak into the next request.
struct Transfer {
    Transfer(BodySink& s, CURL* c, bool redirects_by_hand) : sink(s), curl(c), by_hand(redirects_by_hand) { }

    BodySink& sink;
    CURL* curl;
    bool const by_hand;
    bool begun { false };
    bool stopped_by_sink { false };
    bool redirect { false }; // by hand: the final response of this attempt is a redirect, its body unwanted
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

// Headers of each response pass through here; the blank line ends a block. A final response (2xx) has
// arrived when its block ends, so an empty body still reaches the sink's begin().
size_t on_header(char* data, size_t size, size_t count, void* user)
{
    auto& transfer = *static_cast<Transfer*>(user);
    size_t length = size * count;
    bool end_of_block = (length == 2 && data[0] == '\r' && data[1] == '\n') || (length == 1 && data[0] == '\n');
    if (end_of_block) {
        long status = 0;
        curl_easy_getinfo(transfer.curl, CURLINFO_RESPONSE_CODE, &status);
        // Worked out anew for each header block, so the last one decides: a 100 followed by a 302
        // ends as a redirect.
        transfer.redirect = transfer.by_hand && status >= 300 && status < 400;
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

bool url_is_https(std::string const& url)
{
    return url.size() >= 8 && ascii_lowercase(url.substr(0, 8)) == "https://";
}

struct CurlDeleter {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};

constexpr long max_redirects = 5;

}

Status HttpAgent::get(std::string const& url, BodySink& sink) const
{
    init_curl_once();
    std::unique_ptr<CURL, CurlDeleter> handle(curl_easy_init());
    if (!handle)
        return fail("cannot create an HTTP request");
    CURL* curl = handle.get();

    char error_buffer[CURL_ERROR_SIZE] = {};
    long const read_timeout = static_cast<long>(m_settings.read_timeout.count());
    bool const by_hand = static_cast<bool>(m_settings.allow_redirect);

    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, m_settings.user_agent.c_str());
    // Keeps curl from using signals for its timeouts, which would be unsuitable with several
    // threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, static_cast<long>(m_settings.connect_timeout.count()));
    // curl has no per-read timer: "below one byte a second for the whole period" is the same thing.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, read_timeout);
    // An empty proxy turns proxies off, the environment's included.
    if (!m_settings.environment_proxy)
        curl_easy_setopt(curl, CURLOPT_PROXY, "");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, by_hand ? 0L : 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, max_redirects);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // A request that starts on https stays there: a redirect cannot take it to plain http, where
    // anyone on the way could answer. Plain http is only ever asked for directly (a local test server).
    bool const starts_secure = url_is_https(url);
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, starts_secure ? "https" : "http,https");
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!m_settings.ca_file.empty())
        curl_easy_setopt(curl, CURLOPT_CAINFO, m_settings.ca_file.c_str());
    // Turns a status of 400 or higher into an error code, so that response's body does not reach
    // the sink.
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, static_cast<long>(std::max<std::size_t>(m_settings.piece_size, 1024)));
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    if (m_settings.cancelled) {
        // Curl leaves the progress callback uncalled unless this is switched off.
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &m_settings.cancelled);
    }

    using Clock = std::chrono::steady_clock;
    std::optional<Clock::time_point> deadline;
    // Fixed once, before the loop, so all hops share it: with 60 seconds in total and 45 spent on
    // the first hop, the next gets 15,000 ms.
    if (m_settings.total_timeout.count() > 0)
        deadline = Clock::now() + m_settings.total_timeout;
    std::string target = url;
    for (long redirects = 0;; ++redirects) {
        if (deadline) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
            // Zero must not reach curl, which takes a timeout of 0 as no limit.
            if (left <= 0)
                return fail("timed out");
            curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(left));
        }
        Transfer transfer(sink, curl, by_hand);
        curl_easy_setopt(curl, CURLOPT_URL, target.c_str());
        curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);

        CURLcode code = curl_easy_perform(curl);
        char* next = nullptr;
        // Curl resolves a relative Location into an absolute URL here. The string belongs to the
        // handle, so it is copied before the next transfer.
        if (code == CURLE_OK && transfer.redirect && curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &next) == CURLE_OK && next) {
            // The count starts at 0, so five redirects are followed, six requests in all, and the
            // sixth redirect fails.
            if (redirects == max_redirects)
                return fail("more than " + std::to_string(max_redirects) + " redirects");
            std::string location = next;
            if (starts_secure && !url_is_https(location))
                return fail("refused a redirect from https to another scheme");
            if (!m_settings.allow_redirect(location))
                return fail("refused a redirect");
            target = std::move(location);
            continue;
        }
        if (code == CURLE_OK && transfer.redirect)
            return fail("a redirect without a target");
        if (code == CURLE_UNSUPPORTED_PROTOCOL && starts_secure)
            return fail("refused a redirect from https to another scheme");
        if (code == CURLE_ABORTED_BY_CALLBACK)
            return fail("cancelled");
        // Comes before the general error branch, which would replace the sink's own text with
        // curl's write error.
        if (transfer.sink_failure)
            return fail(*transfer.sink_failure);
        // The sink had all it wanted, as when MemorySink reaches its limit, so this write error
        // counts as success.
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
