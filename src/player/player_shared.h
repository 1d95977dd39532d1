#pragma once

// Everything about native playback that is not one session's own, shared by the page commands, the
// libmpv preload thread, the sessions' threads and the main window's resize handler: which session is
// current (`sessions`, the one lock, session_registry.h), the loaded library, and the settings and
// stand-ins tests replace. A session's stream, retries and small mode belong to its own thread
// (player_session.h).

#include "base/once_cell.h"
#include "base/result.h"
#include "base/threads.h"
#include "base/worker_pool.h"
#include "player/player_settings.h"
#include "player/session_registry.h"
#include "player/subtitle_fetch.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace tideloom {

class Shell;
class Timers;
struct Libmpv; // the loaded client API

// Hands the C library's free memory back to the system. An mpv instance spreads what it frees over the
// allocator arenas of its many threads, and the allocator keeps it for later: without this, every play
// and close leaves the process bigger, until the arenas have grown to what fragmentation keeps of them.
void release_free_memory();

using LibmpvLoad = Result<std::shared_ptr<Libmpv const>>;
using LibmpvLoader = std::function<LibmpvLoad()>;

struct PlayerShared {
    // `load` runs at most once, on the first thread that needs libmpv.
    PlayerShared(Shell& application, Timers& waits, LibmpvLoader loader)
        : app(application), timers(waits), load(std::move(loader)), registry(std::make_shared<SessionRegistry>(application)),
          sessions(*registry) { }

    Shell& app;                                  // reaches the main window from any thread
    Timers& timers;                              // the watchdog and retry waits
    LibmpvLoader const load;
    OnceCell<LibmpvLoad> libmpv;                 // filled once by `load`
    // Held by a shared pointer too, so that work queued for the UI thread can keep it alive.
    std::shared_ptr<SessionRegistry> const registry;
    SessionRegistry& sessions;
    // A spare session is made ready once libmpv is loaded and after each player's end
    // (TIDELOOM_WARM_PLAYER, read here once); tests that count instances switch it off.
    std::atomic<bool> warm_player { read_warm_player() };
    // How long a command waits for the UI thread's answer; tests shorten it.
    std::chrono::milliseconds ui_answer_limit { 5000 };
    // How long a spare waits for mpv to make its window before it is offered anyway; tests shorten it.
    std::chrono::milliseconds spare_window_limit { 2000 };
    std::atomic<uint64_t> instance_counter { 0 }; // fetch_add(1) + 1 numbers each new session
    // Fetches the page's subtitle files; tests put in their own.
    SubtitleFetch fetch_subtitle { http_subtitle_fetch({}) };
    // Starts a session's thread; tests put in one that cannot, as a system out of threads.
    std::function<Status(std::function<void()>)> start_session_thread { [](std::function<void()> run) {
        return start_detached(std::move(run));
    } };
    // Runs on a session's thread right after its mpv instance is destroyed, saying whether the page
    // has already started another player; tests put in their own. Giving memory back locks each
    // allocator arena in turn, so it waits while another player starts (a zap, the next film): that
    // player's end gives it back instead.
    std::function<void(bool another_plays)> after_instance_destroyed { [](bool another_plays) {
        if (!another_plays)
            release_free_memory();
    } };

    PlayerShared(PlayerShared const&) = delete;
    PlayerShared& operator=(PlayerShared const&) = delete;
    ~PlayerShared() { closing = true; }

    std::atomic<bool> closing { false }; // this record goes: a fetch in flight gives up at once
    // The subtitle fetches, one request after another in the order the page sent them, on a thread of
    // their own: neither the page's command lane nor a session ever waits for a server. Declared
    // last, so it stops (and joins its thread) before anything its fetches read goes.
    WorkerPool subtitle_fetches { 1 };
};

}
