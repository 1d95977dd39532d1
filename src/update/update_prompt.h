#pragma once

// The question after a newer build was found: one dialog with two buttons, in Hungarian when the page's
// interface language is Hungarian and in English otherwise.

#include "shell/shell.h"

#include <optional>
#include <string>
#include <string_view>

namespace tideloom {

// Hungarian exactly when the language's first two bytes are "hu"; nothing (unreadable) is English.
bool prompt_in_hungarian(std::optional<std::string> const& ui_language);

// The dialog for `version` (its text form). `ui_language` is nothing when it could not be read;
// Hungarian only when its first two bytes are "hu".
MessageDialog update_prompt(std::optional<std::string> const& ui_language, std::string_view version);

// Shows the prompt and waits for the user: true for the update button, false for the other button or a
// closed dialog, nothing when the dialog cannot answer.
std::optional<bool> ask_to_update(Shell& shell, std::optional<std::string> const& ui_language, std::string_view version);

}
