#pragma once

#include <string>
#include <string_view>

namespace tideloom {

// Replaces every occurrence of `from` (not empty) in `text` with `to`.
inline std::string replace_all(std::string_view text, std::string_view from, std::string_view to)
{
    std::string result;
    size_t start = 0;
    for (size_t found; (found = text.find(from, start)) != std::string_view::npos; start = found + from.size()) {
        result.append(text.substr(start, found - start));
        result.append(to);
    }
    result.append(text.substr(start));
    return result;
}

}
