// A request's load into the session's mpv, and the retry rules. Runs on the session's thread.

#include "base/timers.h"
#include "player/libmpv.h"
#include "player/media_session.h"
#include "player/player_instance.h"
#include "player/session_core.h"

#include <cmath>
#include <cstdio>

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
    ++state.load_id;
    m_stream = order.stream;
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
    double start = start_position(state.request);
    set_property_text(m_mpv, "start", start > 0 ? std::to_string(static_cast<uint64_t>(start)) : "none");
    command(m_mpv, { "loadfile", state.request.url, "replace" });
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
        if (finish(Whose::Own, reason, false, Notify::Page)) {
            std::fprintf(stderr, "TideLoom: native playback failed (%s); the page plays it instead.\n",
                std::string(reason_text(reason)).c_str());
        }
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

}
