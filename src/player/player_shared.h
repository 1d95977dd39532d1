#pragma once

// Everything about native playback, shared by the page commands, the libmpv preload thread, the
// player's own threads and the main window's resize handler.
//
// Lock rule: `slot` is the one lock of native playback. It is never held together with the locks of
// AppState, never while waiting for the UI thread and never while a page script runs.

#include "base/guarded.h"
#include "base/once_cell.h"
#include "base/result.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

namespace tideloom {

class Shell;
struct Libmpv; // the loaded client API
struct Player; // one native player instance

// Native window handle of the video surface (an X11 window id).
using VideoWindowHandle = unsigned long;

struct PlayerSlot {
    std::shared_ptr<Player> current;               // absent when nothing plays natively
    std::optional<VideoWindowHandle> video_window; // created on first show, then kept
};

using LibmpvLoad = Result<std::shared_ptr<Libmpv const>>;

struct PlayerShared {
    explicit PlayerShared(Shell& application) : app(application) { }

    Shell& app;                                  // reaches the main window from any thread
    OnceCell<LibmpvLoad> libmpv;                 // filled once by the loading routine
    Guarded<PlayerSlot> slot;
    std::atomic<uint64_t> instance_counter { 0 }; // fetch_add(1) + 1 numbers each new Player
};

}
