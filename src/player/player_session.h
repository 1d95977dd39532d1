#pragma once

// One native player: a thread of its own with a queue, which alone holds one mpv handle and everything
// about the stream it plays (session_state.h): the request, the load number, mpv's playlist entry, the
// retries, the first picture, small mode, the subtitles waiting and applied, what the desktop's media
// controls show. The page's commands, the timers, the subtitle fetches and mpv's events all reach it as
// work on that thread, so "is this still about the current load?" is one comparison of a load number
// there.
//
// The methods here run on any thread and only post; the work they post runs on the session's thread
// (session_core.h). The thread sleeps in mpv_wait_event without a time limit: mpv's events and
// mpv_wakeup from post() wake it. The handle is destroyed on that thread when the session ends, so
// mpv_terminate_destroy, which may take its time, never holds up a command, a timer or the UI thread.

#include "base/result.h"
#include "base/work_queue.h"
#include "player/page_events.h"
#include "player/play_order.h"
#include "player/play_request.h"
#include "player/player_shared.h"
#include "player/session_state.h"
#include "player/subtitle_request.h"
#include "shell/shell.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tideloom {

class MpvHandle;
class SessionCore;

class PlayerSession {
public:
    using MpvWork = std::function<void(MpvHandle const& mpv)>;

    // Starts the session's thread, which takes the handle over. Fails with the system's text when no
    // thread can be started; the handle is then destroyed at once.
    static Result<std::shared_ptr<PlayerSession>> start(std::shared_ptr<PlayerShared> shared, uint64_t instance_id,
        VideoSurfaceId surface, std::unique_ptr<MpvHandle> mpv, bool made_spare = false);

    // Makes a spare session ready when none is and nothing plays: mpv created with the options no
    // request changes, initialised, its common key table installed, its video output on the video
    // surface (which stays as it is, or hidden when it is new). Runs on the calling thread, which waits
    // for the UI thread once; quiet when anything fails (the next play makes its own).
    static void prepare_spare(std::shared_ptr<PlayerShared> const& shared);

    // The handle the shell's render target draws: its render context is made on the UI thread, which
    // libmpv's render API allows, while only the session's thread makes any other call.
    MpvHandle const& rendered_handle() const { return m_mpv; }

    uint64_t instance_id() const { return m_instance_id; }
    // The video surface its mpv draws on, for its whole life.
    VideoSurfaceId surface() const { return m_surface; }
    // Made as a spare, before any request: what the first load still has to set.
    bool made_spare() const { return m_made_spare; }

    // Plays the request: a first load, or mpv's "replace" of what plays. False when the session takes
    // no more work (it has ended): the caller starts another. A session that ends after taking it tells
    // the request's page that it closed.
    bool play(PlayOrder order);
    // The page's key, as a key press to mpv.
    void press_key(std::string key);
    // The desktop's media controls (media_controls.h says what each does).
    void media_command(MediaRequest request);
    // Fetches the tracks for the stream it plays when this runs, then adds them or keeps them for the
    // first picture (subtitles.h).
    void fetch_subtitles(SubtitleRequest request);
    // The small picture goes to `place` (hidden when none); ignored, with a timing line, unless small.
    void place_small_picture(std::optional<SurfaceRect> place);
    // The command lane has shown the video window for native_mini_expand: a small picture fills it
    // again (the page hears "opened"); `shown` failed: the small picture ends and the page hears it.
    void expanded(Status shown);
    // Ends a small picture without telling the page, with the timing line "stop_mini"; nothing else.
    void stop_if_small();
    // Ends without telling the page when an older document than `document` started it.
    void end_if_document_before(uint64_t document);
    // Ends the session; the registry has taken it out already.
    void end(Notify notify, EndReason reason);
    // Ends a session that never became current, or that another replaced, without a word to anyone.
    void quit();
    // A zap's next channel has shown its first picture in `incoming`: this one falls silent, stops and
    // ends without a word to the page, then lets `incoming` be heard. False when it takes no more work
    // (it has ended): `incoming` may be heard at once.
    bool give_way_to(std::shared_ptr<PlayerSession> incoming);
    // A zap's next channel is given up before its first picture (the registry has taken it out): it
    // stops and ends without a word to the page, and the picture it opened under plays on.
    void abandon();

    // Runs `work` with the handle on the session's thread, after the work posted before it (the render
    // target's pointer input, tests). Dropped unrun once the session has ended.
    void post(MpvWork work);
    // Hands a copy of the session's state to `read` on its thread (tests).
    void inspect(std::function<void(SessionState const&)> read);

    // The shell's render target may draw this instance (its render context is being made): before the
    // session destroys the instance, it has the shell free that context. Called before the attach is
    // queued, so that an attach which outlives its wait is still undone.
    void drawn_by_render_target() { m_render_target.store(true); }

    PlayerSession(PlayerSession const&) = delete;
    PlayerSession& operator=(PlayerSession const&) = delete;
    ~PlayerSession() = default;

private:
    friend class SessionCore;
    struct Private { };

public:
    PlayerSession(Private, uint64_t instance_id, VideoSurfaceId surface, MpvHandle const& mpv, bool made_spare);

private:
    using CoreWork = std::function<void(SessionCore&)>;
    // Queues `work` for the session's thread, after everything queued before it; false once the session
    // takes no more work.
    bool post_core(CoreWork work);
    // Session's thread: from now on post_core refuses work; what got in before still runs.
    void stop_taking_work();
    // Runs on the session's thread, from start to the handle's destruction.
    void run(std::shared_ptr<PlayerShared> shared, std::shared_ptr<PlayerSession> self, std::unique_ptr<MpvHandle> mpv);

    uint64_t const m_instance_id;
    VideoSurfaceId const m_surface;
    bool const m_made_spare;
    MpvHandle const& m_mpv; // for mpv_wakeup from other threads, only while m_closing is false
    WorkQueue m_queue;
    SessionCore* m_core { nullptr }; // set before the thread starts taking work; used on that thread only
    // The queue side wakes the thread with mpv_wakeup. Before the thread destroys the handle it closes
    // the queue and waits for the wakers already past their check: mpv_wakeup only signals, never waits.
    std::atomic<bool> m_closing { false };
    std::atomic<int> m_wakers { 0 };
    std::atomic<bool> m_render_target { false };
};

}
