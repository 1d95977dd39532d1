#include "app/config.h"

#include "app/constants.h"
#include "base/environment.h"
#include "base/text.h"
#include "base/url.h"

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

}

PlayerPage choose_player_page(std::optional<std::string> const& value)
{
    std::string url = default_player_page_url();
    if (value) {
        auto parsed = Url::parse(*value);
        if (parsed && parsed->origin() == player_host_origin())
            url = *value;
    }
    std::string origin = origin_of(url);
    return PlayerPage { std::move(url), std::move(origin) };
}

PlayerPage read_player_page() { return choose_player_page(read_env("TIDELOOM_PLAYER_URL")); }

std::optional<uint16_t> parse_devtools_port(std::string_view text)
{
    std::string_view digits = trim_ascii_whitespace(text);
    if (!digits.empty() && digits.front() == '+')
        digits.remove_prefix(1);
    if (digits.empty())
        return std::nullopt;
    uint32_t number = 0;
    for (char c : digits) {
        if (!is_ascii_digit(c))
            return std::nullopt;
        number = number * 10 + static_cast<uint32_t>(c - '0');
        if (number > 65535)
            return std::nullopt;
    }
    if (number < 1024)
        return std::nullopt;
    return static_cast<uint16_t>(number);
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

ManifestSource read_update_manifest()
{
    if (auto value = read_env("TIDELOOM_UPDATE_MANIFEST"))
        return ManifestSource { std::move(*value), true };
    return ManifestSource { default_update_manifest_url(), false };
}

std::optional<std::string> mpv_ipc_path(std::optional<std::string> value, std::optional<std::string> runtime_dir)
{
    if (!value || !runtime_dir || runtime_dir->empty() || runtime_dir->front() != '/')
        return std::nullopt;
    std::string_view folder = *runtime_dir;
    while (!folder.empty() && folder.back() == '/')
        folder.remove_suffix(1);
    std::string prefix = std::string(folder) + "/tideloom-";
    if (!value->starts_with(prefix))
        return std::nullopt;

    // The first step after the prefix is the rest of the "tideloom-" name; every later one must not go up.
    std::string_view rest = std::string_view(*value).substr(prefix.size());
    size_t slash = rest.find('/');
    while (slash != std::string_view::npos) {
        rest.remove_prefix(slash + 1);
        slash = rest.find('/');
        if (rest.substr(0, slash) == "..")
            return std::nullopt;
    }
    return value;
}

std::optional<std::string> read_mpv_ipc()
{
    return mpv_ipc_path(read_env("TIDELOOM_MPV_IPC"), read_env("XDG_RUNTIME_DIR"));
}

bool read_mute() { return env_switch_on("TIDELOOM_MUTE"); }

bool read_gpu_sw() { return env_switch_on("TIDELOOM_GPU_SW"); }

bool read_bundled_vulkan() { return env_switch_on("TIDELOOM_BUNDLED_VULKAN"); }

std::optional<std::string> read_libmpv_path()
{
    // An empty name would make dlopen() hand back the program itself rather than fail.
    auto value = read_env("TIDELOOM_LIBMPV");
    if (value && value->empty())
        return std::nullopt;
    return value;
}

}
