#pragma once

// Paths as the program's own text, UTF-8. On Linux a path is bytes and passes unchanged; on Windows it
// is UTF-16, and std::filesystem's narrow form would be the ANSI code page, never UTF-8.

#include <filesystem>
#include <string>
#include <string_view>

namespace tideloom {

inline std::string path_text(std::filesystem::path const& path)
{
#ifdef _WIN32
    std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
#else
    return path.string();
#endif
}

inline std::filesystem::path path_from_text(std::string_view text)
{
#ifdef _WIN32
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
#else
    return std::filesystem::path(text);
#endif
}

}
