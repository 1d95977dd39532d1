#pragma once

// The XDG base folders, read from the environment at each call; GLib's own answer, which it keeps from
// its first call, only when neither the variable nor HOME helps.
// POSIX only: the Windows build keeps its folders under %APPDATA%.

#include <glib.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

namespace tideloom {

// The XDG variable when it is absolute, else `under_home` below HOME, else GLib's answer (which falls
// back to the password database when HOME is unset).
inline std::optional<std::filesystem::path> xdg_base_folder(char const* variable, char const* under_home, gchar const* (*glib_folder)())
{
    auto absolute = [](char const* text) -> std::optional<std::filesystem::path> {
        if (!text || text[0] != '/')
            return std::nullopt;
        return std::filesystem::path(text);
    };
    if (auto path = absolute(std::getenv(variable)))
        return path;
    if (auto home = absolute(std::getenv("HOME")))
        return *home / under_home;
    return absolute(glib_folder());
}

}
