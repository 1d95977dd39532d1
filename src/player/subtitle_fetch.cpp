#include "player/subtitle_fetch.h"

#include "base/http_agent.h"
#include "base/url.h"
#include "player/player_network.h"

#include <string_view>

namespace tideloom {

namespace {

// Keeps the body, and fails once it grows past the limit: a cut file would show wrong subtitles.
class LimitedBody final : public BodySink {
public:
    explicit LimitedBody(std::size_t limit) : m_limit(limit) { }
    Status begin() override { return {}; }
    Result<bool> piece(std::span<char const> bytes) override
    {
        if (bytes.size() > m_limit - m_body.size())
            return fail("larger than " + std::to_string(m_limit / 1024) + " KiB");
        m_body.append(bytes.data(), bytes.size());
        return true;
    }
    std::string take() { return std::move(m_body); }

private:
    std::size_t m_limit;
    std::string m_body;
};

}

SubtitleFetch http_subtitle_fetch(SubtitleFetchSettings settings)
{
    return [settings = std::move(settings)](std::string const& url, std::function<bool()> const& cancelled) -> Result<std::string> {
        TRY_ASSIGN(auto parsed, Url::parse(url));
        HttpSettings http;
        http.user_agent = player_user_agent;
        http.connect_timeout = settings.connect_timeout;
        http.read_timeout = settings.read_timeout;
        http.total_timeout = settings.total_timeout;
        http.environment_proxy = true; // the way mpv reaches the stream itself
        http.ca_file = settings.ca_file;
        http.cancelled = cancelled;
        // The page may only name files of the player's origin; a redirect must not take the request
        // anywhere else.
        http.allow_redirect = [origin = parsed.origin()](Url const& target) { return target.origin() == origin; };
        LimitedBody body(settings.size_limit);
        TRY(HttpAgent(http).get(parsed.href(), body));
        return body.take();
    };
}

std::string subtitle_memory_source(std::string const& text)
{
    if (text.find('\0') == std::string::npos)
        return "memory://" + text;
    static constexpr std::string_view digits = "0123456789abcdef";
    std::string source = "hex://";
    source.reserve(source.size() + text.size() * 2);
    for (unsigned char byte : text) {
        source += digits[byte >> 4];
        source += digits[byte & 0x0f];
    }
    return source;
}

}
