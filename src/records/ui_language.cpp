// The page's interface language as kept in the per-user folder: the same on every system.

#include "records/user_folder.h"

#include "base/text.h"

namespace tideloom {

std::string read_initial_ui_language(std::optional<std::filesystem::path> const& folder)
{
    if (folder) {
        auto content = read_file_contents(*folder / "ui_language");
        if (content && is_valid_utf8(*content)) {
            // A view into content, so the result is copied into a string of its own before content
            // goes away.
            std::string_view trimmed = trim_unicode_whitespace(*content);
            if (!trimmed.empty())
                return std::string(trimmed);
        }
    }
    return system_ui_language();
}

std::string normalise_language_code(std::string_view code)
{
    std::string kept;
    for (char c : code) {
        // The limit counts kept characters, not those read. A dropped character does not end the
        // code: "en_US" gives "enus".
        if (kept.size() == 10)
            break;
        if (c >= 'A' && c <= 'Z')
            kept += static_cast<char>(c - 'A' + 'a');
        else if ((c >= 'a' && c <= 'z') || c == '-')
            kept += c;
    }
    return kept;
}

Status write_ui_language(std::filesystem::path const& folder, std::string_view code)
{
    // The code is written as given, without normalising; an empty one leaves an empty file, which
    // read_initial_ui_language passes over.
    return replace_file_contents(folder / "ui_language", code);
}

}
