#pragma once

// What the user sees of an accepted update while it runs: the main window's title gets a suffix,
// " — Downloading update… 42%" (the percentage when the manifest gave the size), then
// " — Installing update…" while the system's installer works, and loses it again when the update
// fails. In Hungarian when the prompt was.

#include <cstdint>
#include <optional>
#include <string>

namespace tideloom {

class Shell;

enum class UpdateStage { Downloading, Installing };

// The suffix for a stage; `percent` only while downloading, when known.
std::string update_progress_suffix(bool hungarian, UpdateStage stage, std::optional<int> percent);

class UpdateProgress {
public:
    // `window` empty: nothing is shown. `total`: the size the offer announced, if it did.
    UpdateProgress(Shell& shell, std::string window, std::optional<std::string> const& ui_language,
        std::optional<std::uint64_t> total);

    // Called for every piece written; the title changes only when what it shows changes.
    void downloaded(std::uint64_t written);
    void installing();
    // Gives the window its own title back.
    void finish();

private:
    void show(std::string suffix);

    Shell& m_shell;
    std::string m_window;
    bool m_hungarian;
    std::optional<std::uint64_t> m_total;
    std::string m_shown;
};

}
