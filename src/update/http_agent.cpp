#include "update/http_agent.h"

#include "base/text.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>

namespace tideloom {

namespace {

struct Transfer {
    Transfer(BodySink& s, CURL* c) : sink(s), curl(c) { }

    BodySink& sink;
    CURL* curl;
    bool begun { false };
    bool stopped_by_sink { false };
    std::optional<std::string> sink_failure;

    bool begin()
    {
        if (begun)
            return true;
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
        if (status >= 200 && status < 300 && !transfer.begin())
            return 0;
    }
    return length;
}

size_t on_body(char* data, size_t size, size_t count, void* user)
{
    auto& transfer = *static_cast<Transfer*>(user);
    size_t length = size * count;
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

}

Status HttpAgent::get(std::string const& url, BodySink& sink) const
{
    init_curl_once();
    std::unique_ptr<CURL, CurlDeleter> handle(curl_easy_init());
    if (!handle)
        return fail("cannot create an HTTP request");
    CURL* curl = handle.get();

    Transfer transfer(sink, curl);
    char error_buffer[CURL_ERROR_SIZE] = {};
    long const read_timeout = static_cast<long>(m_settings.read_timeout.count());

    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, m_settings.user_agent.c_str());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, static_cast<long>(m_settings.connect_timeout.count()));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 0L);
    // curl has no per-read timer: "below one byte a second for the whole period" is the same thing.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, read_timeout);
    // An empty proxy turns proxies off, the environment's included.
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // A request that starts on https stays there: a redirect cannot take it to plain http, where
    // anyone on the way could answer. Plain http is only ever asked for directly (a local test server).
    bool const starts_secure = url_is_https(url);
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, starts_secure ? "https" : "http,https");
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, static_cast<long>(std::max<std::size_t>(m_settings.piece_size, 1024)));
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);

    CURLcode code = curl_easy_perform(curl);
    if (code == CURLE_UNSUPPORTED_PROTOCOL && starts_secure)
        return fail("refused a redirect from https to another scheme");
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

Result<bool> MemorySink::piece(std::span<char const> bytes)
{
    std::size_t room = m_limit - m_body.size();
    m_body.append(bytes.data(), std::min(room, bytes.size()));
    return m_body.size() < m_limit;
}

}
