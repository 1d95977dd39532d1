#pragma once

// The owner of one player instance's mpv handle: a thread of its own with a queue. It alone calls that
// handle. It takes the work the page's commands, the watchdog and retry waits hand it (load, key,
// subtitles, small picture, expand, stop) and mpv's events, and turns the end of a stream, a failure,
// the first picture and the player's own buttons (script messages) into decisions and page events.
//
// It sleeps in mpv_wait_event without a time limit: mpv's events (pause, position and duration as
// observed properties, not polled) and mpv_wakeup from the queue side are what wake it. The handle is
// destroyed on this thread when the owner ends, so mpv_terminate_destroy, which may take its time,
// never holds up a command, the timer thread or the UI thread.

#include "base/result.h"
#include "base/work_queue.h"
#include "player/player_shared.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

namespace tideloom {

class MpvHandle;

class PlayerOwner {
public:
    using Work = std::function<void(MpvHandle const& mpv)>;

    // Starts the owner thread of the instance `instance_id`, which takes the handle over. Fails with the
    // system's text when no thread can be started; the handle is then destroyed at once.
    static Result<std::shared_ptr<PlayerOwner>> start(std::shared_ptr<PlayerShared> shared, uint64_t instance_id,
        std::unique_ptr<MpvHandle> mpv);

    // Queues work for the owner thread, after everything queued before it. Work that arrives after the
    // owner ended is dropped unrun.
    void post(Work work);

    // The owner ends after the work queued so far and destroys the mpv instance.
    void end();

    // The shell's render target may draw this instance (its render context is being made): before the
    // owner destroys the instance, it has the shell free that context. Called before the attach is
    // queued, so that an attach which outlives its wait is still undone.
    void drawn_by_render_target() { m_render_target.store(true); }

    PlayerOwner(PlayerOwner const&) = delete;
    PlayerOwner& operator=(PlayerOwner const&) = delete;
    ~PlayerOwner() = default;

private:
    struct Private { };

public:
    PlayerOwner(Private, MpvHandle const& mpv);

private:
    void run(std::shared_ptr<PlayerShared> shared, uint64_t instance_id, std::unique_ptr<MpvHandle> mpv);

    MpvHandle const& m_mpv; // for mpv_wakeup from other threads, only while m_closing is false
    WorkQueue m_queue;
    bool m_ending { false }; // owner thread only
    // The queue side wakes the owner with mpv_wakeup. Before the owner destroys the handle it closes the
    // queue and waits for the wakers already past their check: mpv_wakeup only signals, never waits.
    std::atomic<bool> m_closing { false };
    std::atomic<int> m_wakers { 0 };
    std::atomic<bool> m_render_target { false };
};

}
