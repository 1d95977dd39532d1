#pragma once

// The per-user folder ($XDG_CONFIG_HOME/tv.tideloom.Player) and the interface-language file in it.

#include "base/result.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tideloom {

// $XDG_CONFIG_HOME when set and absolute, else $HOME/.config, else GLib's idea of the config folder; joined
// with the application identifier. Nothing when none of them gives an absolute path. The folder may not
// exist yet. Paths are bytes on Linux, so these variables need not be UTF-8.
std::optional<std::filesystem::path> user_folder();

// The language saved in the file "ui_language" of the folder, trimmed of white space, when the file is
// readable, valid UTF-8 and not blank; otherwise system_ui_language().
std::string read_initial_ui_language(std::optional<std::filesystem::path> const& folder);

// "hu" when the user's first preferred language (LANGUAGE, LC_ALL, LC_MESSAGES, LANG) is Hungarian of any
// region, else "en".
std::string system_ui_language();

// Keeps ASCII letters and "-", at most 10 of them, in lower case. Empty when nothing is left.
std::string normalise_language_code(std::string_view code);

// Writes code as the whole content of "ui_language" in the folder (no line end), creating the folder.
Status write_ui_language(std::filesystem::path const& folder, std::string_view code);

// The whole content of a regular file; nothing when it is missing or cannot be read.
std::optional<std::string> read_file_contents(std::filesystem::path const& file);

// Replaces the content of the file through a temporary file in the same folder and a rename, so a reader
// or a crash never sees half a file. Creates the folder with its parents when missing.
Status replace_file_contents(std::filesystem::path const& file, std::string_view content);

}
