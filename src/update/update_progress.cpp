/*
 * Keeps the window title in step with a running update by composing a suffix and passing it to the
 * shell when it differs from the last one. Destroying the object does not clear the title, so
 * `finish` has to be called for that.
 */
#include "update/update_progress.h"

#include "shell/shell.h"
#include "update/update_prompt.h"

#include <algorithm>

namespace tideloom {

std::string update_progress_suffix(bool hungarian, UpdateStage stage, std::optional<int> percent)
{
    if (stage == UpdateStage::Installing)
        return hungarian ? " — Frissítés telepítése…" : " — Installing update…";
    std::string text = hungarian ? " — Frissítés letöltése…" : " — Downloading update…";
    if (percent)
        text += " " + std::to_string(*percent) + "%";
    return text;
}

UpdateProgress::UpdateProgress(Shell& shell, std::string window, std::optional<std::string> const& ui_language,
    std::optional<std::uint64_t> total)
    : m_shell(shell), m_window(std::move(window)), m_hungarian(prompt_in_hungarian(ui_language)), m_total(total)
{
    // Shows the suffix before the first byte arrives, with 0% when a non-zero total is known.
    downloaded(0);
}

void UpdateProgress::downloaded(std::uint64_t written)
{
    std::optional<int> percent;
    // A zero total would divide by zero, so it shows no percentage. Capping keeps the figure at
    // 100: 1200 bytes of an announced 1000 give 100%, 420 give 42%.
    if (m_total && *m_total > 0)
        percent = static_cast<int>(std::min(written, *m_total) * 100 / *m_total);
    show(update_progress_suffix(m_hungarian, UpdateStage::Downloading, percent));
}

void UpdateProgress::installing() { show(update_progress_suffix(m_hungarian, UpdateStage::Installing, std::nullopt)); }

void UpdateProgress::finish() { show({}); }

void UpdateProgress::show(std::string suffix)
{
    if (m_window.empty() || suffix == m_shown)
        return;
    m_shown = suffix;
    m_shell.set_title_suffix(m_window, std::move(suffix));
}

}
