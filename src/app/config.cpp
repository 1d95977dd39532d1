/*
 * Turns environment variables into settings. The port, delay and page readers pass their text to a
 * pure function that checks it and refuses a bad value with nothing or a default. Port and delay
 * share one strict decimal parser and differ in range and in what may surround the digits. Nothing
 * is cached, so a later call sees a changed environment.
 */
#include "app/config.h"

#include "base/environment.h"
#include "base/text.h"
#include "base/url.h"
#include "records/identity.h"

namespace tideloom {

namespace {

std::string origin_of(std::string const& url)
{
    auto parsed = Url::parse(url);
    if (!parsed)
        return player_host_origin();
    // Url::origin() already gives "null" for an opaque origin.
    return parsed->origin();
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// ASCII digits only (leading zeros allowed), at most `largest`; nothing for any other text.
std::optional<uint32_t> parse_decimal(std::string_view digits, uint32_t largest)
{
    // Without this, empty text, such as what remains of a lone "+" given as the port, would count
    // as 0.
    if (digits.empty())
        return std::nullopt;
    uint64_t number = 0;
    for (char c : digits) {
        if (!is_ascii_digit(c))
            return std::nullopt;
        number = number * 10 + static_cast<uint64_t>(c - '0');
        // Checking after each digit keeps the number within 32 bits before the next
        // multiplication, so long input cannot wrap around. With 65535 as the limit, "65536" fails
        // at its last digit: 6553 * 10 + 6.
        if (number > largest)
            return std::nullopt;
    }
    return static_cast<uint32_t>(number);
}

}

PlayerPage choose_player_page(std::optional<std::string> const& value)
{
    std::string url = default_player_page_url();
    if (value) {
        auto parsed = Url::parse(*value);
        if (parsed && parsed->origin() == player_host_origin())
            url = *value;
    }
    // Must come before the return, which moves url away.
    std::string origin = origin_of(url);
    return PlayerPage { std::move(url), std::move(origin) };
}

PlayerPage read_player_page() { return choose_player_page(read_env("TIDELOOM_PLAYER_URL")); }

std::optional<uint16_t> parse_devtools_port(std::string_view text)
{
    std::string_view digits = trim_ascii_whitespace(text);
    // Only one sign goes: "++9222" and "+ 9222" still fail in parse_decimal.
    if (!digits.empty() && digits.front() == '+')
        digits.remove_prefix(1);
    auto number = parse_decimal(digits, 65535);
    if (!number || *number < 1024)
        return std::nullopt;
    return static_cast<uint16_t>(*number);
}

std::optional<uint16_t> read_devtools_port()
{
    auto value = read_env("TIDELOOM_DEVTOOLS_PORT");
    if (!value)
        return std::nullopt;
    return parse_devtools_port(*value);
}

std::string devtools_browser_arguments(uint16_t port)
{
    return "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection --remote-debugging-port="
        + std::to_string(port);
}

bool read_no_update() { return env_switch_on("TIDELOOM_NO_UPDATE"); }

std::optional<std::chrono::milliseconds> parse_update_delay(std::string_view text)
{
    // Neither white space nor a sign is removed here, so "+500" gives nothing and
    // read_update_delay falls back to five seconds.
    auto number = parse_decimal(text, 600'000);
    if (!number)
        return std::nullopt;
    return std::chrono::milliseconds(*number);
}

std::chrono::milliseconds read_update_delay()
{
    std::chrono::milliseconds const usual = std::chrono::seconds(5);
    auto value = read_env("TIDELOOM_UPDATE_DELAY_MS");
    if (!value)
        return usual;
    return parse_update_delay(*value).value_or(usual);
}

ManifestSource read_update_manifest()
{
    if (auto value = read_env("TIDELOOM_UPDATE_MANIFEST"))
        return ManifestSource { std::move(*value), true };
    return ManifestSource { default_update_manifest_url(), false };
}

}
