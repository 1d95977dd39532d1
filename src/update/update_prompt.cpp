/*
 * Chooses the language of the update question, fills in the version and passes the user's answer
 * back.
 */
#include "update/update_prompt.h"

#include "base/text.h"

namespace tideloom {

bool prompt_in_hungarian(std::optional<std::string> const& ui_language)
{
    // Matches "hu" and "hu-HU" but not "HU", as the comparison is case-sensitive.
    return ui_language && ui_language->size() >= 2 && ui_language->compare(0, 2, "hu") == 0;
}

MessageDialog update_prompt(std::optional<std::string> const& ui_language, std::string_view version)
{
    if (prompt_in_hungarian(ui_language)) {
        return MessageDialog {
            "TideLoom Player",
            replace_all("Elérhető a TideLoom Player új verziója ({version}). Frissíted most?", "{version}", version),
            "Frissítés",
            "Később",
        };
    }
    return MessageDialog {
        "TideLoom Player",
        replace_all("A new version of TideLoom Player is available ({version}). Update now?", "{version}", version),
        "Update",
        "Later",
    };
}

std::optional<bool> ask_to_update(Shell& shell, std::optional<std::string> const& ui_language, std::string_view version)
{
    auto answer = shell.ask(update_prompt(ui_language, version));
    // Keeps a dialog that could not answer distinct from a refusal, which comes back as false.
    if (!answer)
        return std::nullopt;
    return *answer;
}

}
