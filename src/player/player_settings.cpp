#include "player/player_settings.h"

#include "base/environment.h"
#include "base/platform.h"

#include <fstream>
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

std::optional<std::string> mpv_ipc_pipe(std::optional<std::string> value)
{
    constexpr std::string_view prefix = R"(\\.\pipe\tideloom-)";
    if (!value || !value->starts_with(prefix))
        return std::nullopt;
    // Pipe names are flat: a backslash would name another pipe than the one asked for.
    if (std::string_view(*value).substr(prefix.size()).find('\\') != std::string_view::npos)
        return std::nullopt;
    return value;
}

std::optional<std::string> read_mpv_ipc()
{
    if (windows_build)
        return mpv_ipc_pipe(read_env("TIDELOOM_MPV_IPC"));
    return mpv_ipc_path(read_env("TIDELOOM_MPV_IPC"), read_env("XDG_RUNTIME_DIR"));
}

namespace {

// The value of XDG_PICTURES_DIR in a user-dirs.dirs file: a quoted path, absolute or "$HOME/…". The file
// is read as text; nothing in it is run.
std::optional<std::string> pictures_entry(std::string const& file, std::string const& home)
{
    std::ifstream in(file);
    std::optional<std::string> found;
    for (std::string line; std::getline(in, line);) {
        constexpr std::string_view key = "XDG_PICTURES_DIR=\"";
        if (!line.starts_with(key))
            continue;
        auto end = line.find('"', key.size());
        if (end == std::string::npos)
            continue;
        std::string value = line.substr(key.size(), end - key.size());
        if (value.starts_with("$HOME/") || value == "$HOME")
            value = home + value.substr(5);
        if (value.starts_with('/') && value.find("/../") == std::string::npos && !value.ends_with("/.."))
            found = value;
    }
    return found;
}

}

std::optional<std::string> screenshot_folder(std::optional<std::string> home, std::optional<std::string> config_home)
{
    if (!home || !home->starts_with('/'))
        return std::nullopt;
    std::string config = config_home && config_home->starts_with('/') ? *config_home : *home + "/.config";
    std::string pictures = pictures_entry(config + "/user-dirs.dirs", *home).value_or(*home + "/Pictures");
    while (pictures.size() > 1 && pictures.back() == '/')
        pictures.pop_back();
    return pictures + "/TideLoom";
}

std::optional<std::string> read_screenshot_folder() { return screenshot_folder(read_env("HOME"), read_env("XDG_CONFIG_HOME")); }

bool read_mute() { return env_switch_on("TIDELOOM_MUTE"); }

bool read_gpu_sw() { return env_switch_on("TIDELOOM_GPU_SW"); }

bool read_bundled_vulkan() { return env_switch_on("TIDELOOM_BUNDLED_VULKAN"); }

bool read_warm_player() { return read_env("TIDELOOM_WARM_PLAYER") != std::optional<std::string>("0"); }

std::optional<std::string> read_libmpv_path()
{
    // An empty name would make dlopen() hand back the program itself rather than fail.
    auto value = read_env("TIDELOOM_LIBMPV");
    if (value && value->empty())
        return std::nullopt;
    return value;
}

}
