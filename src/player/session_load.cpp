// A request's load into the session's mpv, and the retry rules. Runs on the session's thread.

#include "base/timers.h"
#include "player/libmpv.h"
#include "player/media_session.h"
#include "player/player_instance.h"
#include "player/player_settings.h"
#include "records/identity.h"
#include "shell/shell.h"
#include "player/player_session.h"
#include "player/session_core.h"

#include <cmath>

namespace tideloom {

namespace {

// Whole seconds to start from: live and replay streams always start at their own beginning.
double start_position(PlayRequest const& request)
{
    if (request.kind == StreamKind::Live || request.kind == StreamKind::Replay)
        return 0;
    return std::floor(request.position);
}

uint32_t retry_budget(SessionState const& state)
{
    if (!state.first_picture)
        return 1;
    return state.request.is_live() ? 6 : 3;
}

}

void SessionCore::on_play(PlayOrder order)
{
    if (m_ended) {
        tell_gone_request(order);
        return;
    }
    bool was_small = m_state.small;
    bool first = m_state.load_id == 0;
    SessionState& state = m_state;
    state.document = order.document;
    state.small = order.request.starts_small();
    state.request = std::move(order.request);
    state.media_track = next_media_track();
    state.first_picture = false;
    state.pictures_since_failure = false;
    state.failed_at.reset();
    state.retries = 0;
    state.pending_subtitles.reset();
    state.subtitles.clear();
    state.last_position.reset();
    state.last_duration.reset();
    state.reported_position.reset();
    state.reported_at = {};
    state.started = order.started;
    state.zap = order.zap_from != nullptr;
    ++state.load_id;
    m_stream = order.stream;
    // A zap under way that this request takes over keeps the picture it opens under.
    if (order.zap_from)
        m_outgoing = std::move(order.zap_from);
    m_shared->sessions.set_live(m_self.get(), state.request.is_live());
    publish();
    if (!order.window) {
        // Neither small nor shown, and audible: a player nobody could end. It ends, and the page hears it.
        finish(Whose::Any, EndReason::Playback, false, Notify::Page);
        return;
    }
    if (state.small && (first || !was_small))
        enter_small_mode();
    else if (!state.small && was_small)
        leave_small_mode();
    load_stream();
}

void SessionCore::load_stream()
{
    SessionState const& state = m_state;
    // Every load has its kind's table, and over it the small picture's; the common one is put back
    // where the small picture's covered it.
    if (m_small_keys && !state.small)
        install_common_bindings(m_mpv);
    install_kind_bindings(m_mpv, state.request.kind);
    if (state.small)
        install_small_bindings(m_mpv);
    m_small_keys = state.small;
    set_property_text(m_mpv, "force-media-title", media_title(state.request));
    // A spare was made without mpv's IPC socket: the instance that plays opens it, under another
    // channel's picture only once that one has let go of it, so the socket reaches the picture on screen.
    bool warmed_up = state.load_id == 1 && m_self->made_spare();
    if (warmed_up)
        m_ipc_unopened = true;
    if (!m_outgoing)
        open_ipc();
    // Under another channel's picture nothing may be heard until that one has fallen silent.
    if (m_outgoing)
        set_property_text(m_mpv, "mute", "yes");
    double start = start_position(state.request);
    set_property_text(m_mpv, "start", start > 0 ? std::to_string(static_cast<uint64_t>(start)) : "none");
    command(m_mpv, { "loadfile", state.request.url, "replace" });
    // A spare's warm-up waited paused. Taken back only after the loadfile, so that the warm-up never
    // plays on to its end before the stream replaces it.
    if (warmed_up)
        set_property_text(m_mpv, "pause", "no");
    // "replace" leaves the new entry alone in mpv's playlist, and no other client changes it.
    m_state.entry = { state.load_id, get_property_int(m_mpv, "playlist/0/id"), false };
    // Counted from the moment mpv was asked to load, so the limit never runs out before the load began.
    // The timer only posts: the session itself finds out whether that load is still the current one.
    m_shared->timers.after(first_picture_limit, [self = m_self, load_id = state.load_id] {
        self->post_core([load_id](SessionCore& core) { core.on_watchdog(load_id); });
    });
}

void SessionCore::on_watchdog(uint64_t load_id)
{
    if (m_ended || load_id != m_state.load_id || m_state.first_picture)
        return;
    fail_load(EndReason::Timeout);
}

void SessionCore::on_retry_due(uint64_t load_id)
{
    // Another request or the session's end came first.
    if (m_ended || load_id != m_state.load_id)
        return;
    load_stream();
}

void SessionCore::fail_load(EndReason reason)
{
    SessionState& state = m_state;
    // Pictures flowed since the last failure and the stream got further than then: a new hiccup,
    // with a full budget. A stream that breaks at the same place again keeps counting.
    auto reached = state.last_position;
    if (state.pictures_since_failure && (!state.failed_at || (reached && *reached > *state.failed_at)))
        state.retries = 0;
    state.pictures_since_failure = false;
    if (reached)
        state.failed_at = reached;
    if (state.retries >= retry_budget(state)) {
        finish(Whose::Own, reason, false, Notify::Page, {},
            "native playback failed (" + std::string(reason_text(reason)) + "); the page plays it instead.");
        return;
    }
    uint32_t attempt = ++state.retries;
    // Resume where the stream broke (a replay still starts at its beginning).
    if (!state.request.is_live() && reached && *reached > 0)
        state.request.position = *reached;
    uint64_t failed_load = state.load_id++;
    // Until the retry loads, mpv still plays (or tries) the failed entry for this request: a picture
    // of it still counts, but its end or failure is the one just counted.
    if (state.entry.load_id == failed_load)
        state.entry = { state.load_id, state.entry.id, true };
    state.started = std::chrono::steady_clock::now();
    m_shared->timers.after(std::chrono::seconds(attempt), [self = m_self, load_id = state.load_id] {
        self->post_core([load_id](SessionCore& core) { core.on_retry_due(load_id); });
    });
}

void SessionCore::complete_zap()
{
    auto outgoing = std::exchange(m_outgoing, nullptr);
    auto replaced = m_shared->sessions.complete_zap(m_self.get());
    if (!replaced)
        return; // the zap was ended meanwhile, and so is this session, with its own word to the page
    Shell& app = m_shared->app;
    if (replaced->session) {
        // One UI task: this picture takes the other's place, on top, and the other is hidden.
        app.post_to_ui([&app, incoming = m_surface, surface = replaced->surface] { app.swap_video_surfaces(main_window_label, incoming, surface); });
    } else {
        // The picture it opened under went meanwhile (its mpv quit): this one fills the window alone.
        app.post_to_ui([&app, surface = m_surface] { (void)app.show_video_surface(main_window_label, surface, true); });
    }
    publish();
    if (!outgoing || !outgoing->give_way_to(m_self))
        come_forward();
}

void SessionCore::give_way_to(std::shared_ptr<PlayerSession> incoming)
{
    // Silent first, then stopped; the page heard of the new channel already and hears nothing of this one.
    // Its IPC server goes before the incoming one opens the same path: whatever mpv does with the
    // path as a server stops, it is done before the new server is there.
    if (!m_ended) {
        set_property_text(m_mpv, "mute", "yes");
        if (read_mpv_ipc())
            set_property_text(m_mpv, "input-ipc-server", "");
        finish(Whose::Any, EndReason::None, false, Notify::No);
    }
    incoming->post_core([](SessionCore& core) { core.come_forward(); });
}

void SessionCore::come_forward()
{
    unmute();
    open_ipc();
}

void SessionCore::unmute()
{
    if (!m_ended && !read_mute())
        set_property_text(m_mpv, "mute", "no");
}

void SessionCore::open_ipc()
{
    if (m_ended || !std::exchange(m_ipc_unopened, false))
        return;
    if (auto ipc = read_mpv_ipc())
        set_property_text(m_mpv, "input-ipc-server", *ipc);
}

void SessionCore::take_back_from_zap()
{
    if (auto incoming = m_shared->sessions.abandon_zap_under(m_self.get(), m_stream))
        incoming->abandon();
}

void SessionCore::abandon()
{
    // The picture it opened under is not its to end.
    m_outgoing = nullptr;
    finish(Whose::Any, EndReason::None, false, Notify::No, "zap given up");
}

}
