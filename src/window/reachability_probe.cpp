/*
 * Asks a host by HTTP whether it responds at all, blocking the calling thread meanwhile, and
 * reports silence through a callback.
 */
#include "window/reachability_probe.h"

#include <curl/curl.h>

#include <memory>

namespace tideloom {

bool server_answers(std::string const& url, std::chrono::milliseconds limit)
{
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl)
        return false;
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_NOBODY, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, static_cast<long>(limit.count()));
    curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L); // signals and threads do not mix
    // The result is ignored because the status decides: it stays 0 when no response came, while a
    // 404 or 500 counts as an answer, as does a redirect, which curl does not follow by default.
    curl_easy_perform(curl.get());
    long status = 0;
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
    return status > 0;
}

PlayerHostCheck head_request_check(std::chrono::milliseconds limit)
{
    return [limit](std::string const& url) { return server_answers(url, limit); };
}

void reachability_probe(std::string const& player_page_url, PlayerHostCheck const& answers, std::function<void()> const& no_answer)
{
    if (!answers(player_page_url))
        no_answer();
}

}
