#pragma once

// The one record shared by every page command and every thread of the program.
//
// Lock rules: `ui_language` has its own lock, never held together with the player's session registry
// (`player->sessions`); `fullscreen_before_element` has none, as only the UI thread reads or writes it.
// `player_origin` is written before any command can run and only read afterwards. `page_ready_logged`
// changes only by one atomic exchange.

#include "base/guarded.h"
#include "player/player_shared.h"

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace tideloom {

struct AppState {
    AppState(std::string origin, std::shared_ptr<PlayerShared> shared, std::string language,
        std::optional<std::filesystem::path> folder)
        : player_origin(std::move(origin))
        , player(std::move(shared))
        , ui_language(std::move(language))
        , user_folder(std::move(folder)) { }

    std::string const player_origin;
    std::shared_ptr<PlayerShared> const player;
    Guarded<std::string> ui_language;
    std::optional<bool> fullscreen_before_element; // UI thread only; absent until the page's element goes fullscreen
    std::atomic<bool> page_ready_logged { false };
    std::optional<std::filesystem::path> const user_folder; // where "ui_language" is written
};

}
