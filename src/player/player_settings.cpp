#include "player/player_settings.h"

#include "base/environment.h"

#include <string_view>

namespace tideloom {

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
