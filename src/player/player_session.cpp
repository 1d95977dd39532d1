#include "player/player_session.h"

#include "base/threads.h"
#include "player/libmpv.h"
#include "player/player_instance.h"
#include "player/session_core.h"
#include "player/video_window.h"
#include "records/timing_log.h"

#include <atomic>
#include <cstdio>
#include <optional>
#include <thread>

namespace tideloom {

namespace {

// An instance that must never be destroyed (a render context may still draw it) stays here, reachable,
// until the process ends. Pushed without a lock: sessions end on threads of their own.
void keep_forever(std::unique_ptr<MpvHandle> mpv)
{
    struct Kept {
        std::unique_ptr<MpvHandle> mpv;
        Kept* next;
    };
    static std::atomic<Kept*> kept { nullptr };
    auto* node = new Kept { std::move(mpv), kept.load() };
    while (!kept.compare_exchange_weak(node->next, node)) { }
}

// What a spare plays, paused, until a page asks: one small black picture in 8-bit 4:2:0 and as much
// silence in 48 kHz stereo, the formats of most streams. The first picture of a stream then finds the
// audio output open and the decoders and the video output set up, which would otherwise cost tens of
// milliseconds after the stream's first bytes. A 1080p picture gained no more and cost 8 MiB more. One
// frame long: mpv's cache would otherwise read ahead 150 MiB of raw pictures. Made by FFmpeg itself,
// from no outside text.
constexpr char const* spare_warm_up_url = "av://lavfi:color=c=black:s=640x360:r=25:d=0.04,format=yuv420p[out0];"
                                          "anullsrc=r=48000:cl=stereo:d=0.04,aformat=sample_fmts=flt[out1]";

// mpv makes its window (force-window) on its own thread after mpv_initialize has returned: tens of
// milliseconds with a software renderer, and a play that took the spare before then would wait for it
// too. mpv tells with a video reconfig. Where mpv draws into its own window the spare also plays its
// warm-up, and is ready at the warm-up's picture; a libmpv that cannot make it (its end comes first)
// leaves the window only. Nothing else comes before a load that the session would miss, and until the
// session starts only this thread calls the instance.
void warm_up_spare(MpvHandle const& mpv, bool play_warm_up, std::chrono::milliseconds limit)
{
    auto const deadline = std::chrono::steady_clock::now() + limit;
    bool window = false;
    bool warming = play_warm_up;
    if (play_warm_up) {
        // Paused: it costs nothing while it waits, and the first load takes the pause back.
        set_property_text(mpv, "pause", "yes");
        command(mpv, { "loadfile", spare_warm_up_url, "replace" });
    }
    while (!window || warming) {
        std::chrono::duration<double> left = deadline - std::chrono::steady_clock::now();
        if (left.count() <= 0) {
            timing_line(window ? "native_spare warm-up not done in time" : "native_spare window not made in time");
            return;
        }
        auto const* event = mpv.api().wait_event(mpv.raw(), left.count());
        switch (event->event_id) {
        case MPV_EVENT_VIDEO_RECONFIG:
            window = true;
            break;
        case MPV_EVENT_PLAYBACK_RESTART:
            window = true;
            warming = false;
            break;
        case MPV_EVENT_END_FILE:
            warming = false;
            break;
        case MPV_EVENT_SHUTDOWN:
            return;
        default:
            break;
        }
    }
}

Result<std::shared_ptr<PlayerSession>> make_spare(std::shared_ptr<PlayerShared> const& shared, std::shared_ptr<Libmpv const> const& libmpv,
    VideoSurfaceId surface)
{
    TRY_ASSIGN(auto target, video_window_for_spare(*shared, surface));
    // Full-window settings: a stream that starts small gets the small picture's at its load. A render
    // target's context is made when a play takes the spare.
    TRY_ASSIGN(auto mpv, create_player(libmpv, target, false, false));
    // A render target has no render context until a play takes the spare, and mpv opens no video
    // output without one.
    warm_up_spare(*mpv, target.kind == VideoTarget::Kind::Window, shared->spare_window_limit);
    return PlayerSession::start(shared, shared->instance_counter.fetch_add(1) + 1, surface, std::move(mpv), true);
}

}

void PlayerSession::prepare_spare(std::shared_ptr<PlayerShared> const& shared)
{
    if (!shared->warm_player || shared->closing.load())
        return;
    auto libmpv = get_libmpv(*shared);
    if (!libmpv)
        return;
    auto surface = shared->sessions.reserve_spare();
    if (!surface)
        return;
    // Switched off since the check above (the program winding down): nothing is made. Whoever switches
    // it off and then sees no spare coming knows that none will come.
    if (!shared->warm_player.load()) {
        (void)shared->sessions.keep_spare(nullptr, *surface);
        return;
    }
    auto made = make_spare(shared, *libmpv, *surface);
    std::shared_ptr<PlayerSession> spare = made ? *made : nullptr;
    // Not wanted any more when a play started its own on that surface meanwhile, or memory ran short.
    if (!shared->sessions.keep_spare(spare, *surface)) {
        if (spare)
            spare->quit();
        return;
    }
    timing_line("native_spare ready");
}

PlayerSession::PlayerSession(Private, uint64_t instance_id, VideoSurfaceId surface, MpvHandle const& mpv, bool made_spare)
    : m_instance_id(instance_id), m_surface(surface), m_made_spare(made_spare), m_mpv(mpv)
{
}

Result<std::shared_ptr<PlayerSession>> PlayerSession::start(std::shared_ptr<PlayerShared> shared, uint64_t instance_id,
    VideoSurfaceId surface, std::unique_ptr<MpvHandle> mpv, bool made_spare)
{
    auto session = std::make_shared<PlayerSession>(Private {}, instance_id, surface, *mpv, made_spare);
    // Held through a shared pointer so the thread's work can be copied; when no thread starts, the
    // handle goes with the work, here.
    auto handle = std::make_shared<std::unique_ptr<MpvHandle>>(std::move(mpv));
    TRY(shared->start_session_thread([session, shared, handle] {
        session->run(shared, session, std::move(*handle));
    }));
    return session;
}

bool PlayerSession::post_core(CoreWork work)
{
    // Announce the waker before looking at m_closing; the thread announces closing before it counts the
    // wakers. Both sequentially consistent, so one of the two always sees the other.
    m_wakers.fetch_add(1);
    bool taken = false;
    if (!m_closing.load()) {
        auto posted = m_queue.post([this, work = std::move(work)] { work(*m_core); });
        taken = posted != WorkQueue::Posted::Dropped;
        if (posted == WorkQueue::Posted::First)
            m_mpv.api().wakeup(m_mpv.raw());
    }
    m_wakers.fetch_sub(1);
    return taken;
}

void PlayerSession::stop_taking_work()
{
    m_closing.store(true);
    // A waker past its check is inside the queue's post or mpv_wakeup, which return at once.
    while (m_wakers.load() != 0)
        std::this_thread::yield();
}

void PlayerSession::post(MpvWork work)
{
    post_core([work = std::move(work)](SessionCore& core) { work(core.m_mpv); });
}

void PlayerSession::inspect(std::function<void(SessionState const&)> read)
{
    post_core([read = std::move(read)](SessionCore& core) { read(core.m_state); });
}

bool PlayerSession::play(PlayOrder order)
{
    return post_core([order = std::move(order)](SessionCore& core) mutable { core.on_play(std::move(order)); });
}

void PlayerSession::press_key(std::string key)
{
    post_core([key = std::move(key)](SessionCore& core) { core.on_key(key); });
}

void PlayerSession::media_command(MediaRequest request)
{
    post_core([request](SessionCore& core) { core.on_media_command(request); });
}

void PlayerSession::fetch_subtitles(SubtitleRequest request)
{
    post_core([request = std::move(request)](SessionCore& core) mutable { core.on_fetch_subtitles(std::move(request)); });
}

void PlayerSession::place_small_picture(std::optional<SurfaceRect> place)
{
    post_core([place](SessionCore& core) { core.on_place_small_picture(place); });
}

void PlayerSession::expanded(Status shown)
{
    post_core([shown = std::move(shown)](SessionCore& core) { core.on_expanded(shown); });
}

void PlayerSession::stop_if_small()
{
    post_core([](SessionCore& core) {
        if (!core.m_state.small)
            return;
        core.take_back_from_zap();
        core.finish(SessionCore::Whose::Own, EndReason::None, false, Notify::No, "stop_mini");
    });
}

void PlayerSession::end_if_document_before(uint64_t document)
{
    post_core([document](SessionCore& core) {
        if (core.m_state.document < document)
            core.finish(SessionCore::Whose::Own, EndReason::None, false, Notify::No, "native playback ends with its page");
    });
}

void PlayerSession::end(Notify notify, EndReason reason)
{
    post_core([notify, reason](SessionCore& core) { core.finish(SessionCore::Whose::Any, reason, false, notify); });
}

void PlayerSession::quit()
{
    post_core([](SessionCore& core) { core.quit(); });
}

bool PlayerSession::give_way_to(std::shared_ptr<PlayerSession> incoming)
{
    return post_core([incoming = std::move(incoming)](SessionCore& core) mutable { core.give_way_to(std::move(incoming)); });
}

void PlayerSession::abandon()
{
    post_core([](SessionCore& core) { core.abandon(); });
}

void PlayerSession::run(std::shared_ptr<PlayerShared> shared, std::shared_ptr<PlayerSession> self, std::unique_ptr<MpvHandle> mpv)
{
    set_current_thread_name("tideloom-mpv");
    // mpv reports these as events (the current value first); nothing is asked again and again. mpv
    // reports a change only when the value in the asked format changes: the position in whole seconds
    // wakes this thread once a second while a film plays, not at every frame. Whole seconds (cut
    // down) are all that the page hears and a retry resumes from; the desktop's controls count on
    // from the exact position asked at each of these reports.
    observe_property(*mpv, "pause", MPV_FORMAT_FLAG);
    observe_property(*mpv, "time-pos", MPV_FORMAT_INT64);
    observe_property(*mpv, "duration", MPV_FORMAT_DOUBLE);
    observe_property(*mpv, "volume", MPV_FORMAT_DOUBLE);
    bool played = false;
    {
        SessionCore core(shared, std::move(self), *mpv);
        m_core = &core;
        for (;;) {
            m_queue.run_queued();
            if (core.ending())
                break;
            // Without a time limit: an event or a wakeup from post() ends the wait.
            core.handle(take_event(mpv->api().wait_event(mpv->raw(), -1)));
            if (core.ending())
                break;
        }
        played = core.played();
        // The end stopped the queue taking work: what got in before it runs now, against an ended session.
        stop_taking_work();
        m_queue.run_queued();
        m_queue.close();
        m_core = nullptr;
    }
    // mpv's render context must go before its instance does. The shell frees it on the UI thread,
    // after any attach still queued there; without its answer the instance is left alive rather than
    // destroyed under a context that may still draw it.
    if (m_render_target.load()) {
        if (auto detached = detach_video_renderer(*shared, m_surface, m_instance_id); !detached) {
            std::fprintf(stderr, "TideLoom: the video surface did not let go of a player (%s); it is left running\n",
                detached.error().c_str());
            keep_forever(std::move(mpv));
        }
    }
    mpv.reset(); // mpv_terminate_destroy, here on the session's thread
    auto current = shared->sessions.current();
    shared->after_instance_destroyed(current && current->session.get() != this);
    // The next play finds a player ready. Only after a stream: a spare that goes makes no other.
    if (played)
        prepare_spare(shared);
}

SessionCore::SessionCore(std::shared_ptr<PlayerShared> shared, std::shared_ptr<PlayerSession> self, MpvHandle const& mpv)
    : m_shared(std::move(shared)), m_self(std::move(self)), m_mpv(mpv), m_surface(m_self->surface())
{
    m_state.instance_id = m_self->instance_id();
}

}
