// What the session does with mpv's events: the first picture, the end of a stream, the controller's
// messages and the observed properties. Runs on the session's thread.

#include "base/threads.h"
#include "player/libmpv.h"
#include "player/page_events.h"
#include "player/player_session.h"
#include "player/session_core.h"
#include "player/subtitles.h"
#include "records/identity.h"
#include "records/timing_log.h"
#include "shell/shell.h"

#include <algorithm>
#include <string>
#include <vector>

namespace tideloom {

void SessionCore::handle(MpvEvent const& event)
{
    switch (event.kind) {
    case MpvEvent::Kind::Shutdown:
        // mpv has quit and answers every wait at once: the session ends now, whatever else was asked.
        finish(Whose::Any, EndReason::None, false, Notify::Page);
        quit();
        return;
    case MpvEvent::Kind::StartFile:
        m_playing_entry = event.entry_id;
        break;
    case MpvEvent::Kind::EndFile:
        // Before the page's first request a spare plays only its own warm-up.
        if (played())
            on_end_file(event);
        break;
    case MpvEvent::Kind::ClientMessage:
        on_client_message(event.arguments);
        break;
    case MpvEvent::Kind::PlaybackRestart:
        if (played())
            on_first_picture();
        break;
    case MpvEvent::Kind::Property:
        note_progress(event);
        on_property(event);
        break;
    case MpvEvent::Kind::None:
    case MpvEvent::Kind::Other:
        break;
    }
}

// The stream a new request replaced may still end, fail or show a picture after the new load began;
// only events of the current load's own entry count. Between a new request and its "loadfile" no entry
// is current; while a retry waits, the failed entry still is (its pictures still count). Without an
// entry number from mpv every event counts as current.
bool SessionCore::is_current_entry(int64_t entry_id) const
{
    return m_state.entry.load_id == m_state.load_id && (!m_state.entry.id || *m_state.entry.id == entry_id);
}

// Only an end of the current entry whose failure has not been counted already ends or fails the load.
bool SessionCore::ends_current_load(int64_t entry_id) const
{
    return is_current_entry(entry_id) && !m_state.entry.failed;
}

// mpv tells what it observes: the pause state and the volume for the desktop's media controls, and
// where the stream is while it can still tell (mpv forgets both the moment a stream ends).
void SessionCore::on_property(MpvEvent const& event)
{
    if (m_ended)
        return;
    // The observed position is cut down to whole seconds; the controls get it exactly.
    std::optional<double> exact;
    auto asked_at = std::chrono::steady_clock::now();
    if (event.property == "time-pos" || event.property == "pause") {
        exact = get_property_double(m_mpv, "time-pos");
        asked_at = std::chrono::steady_clock::now();
    }
    SessionState& state = m_state;
    if (event.property == "pause") {
        // A spare's warm-up waits paused; that pause is nobody's.
        if (!played())
            return;
        bool paused = event.number.value_or(0) != 0;
        if (paused == state.paused)
            return;
        state.paused = paused;
        note_position(exact, asked_at);
        publish();
        return;
    }
    if (event.property == "volume") {
        if (!event.number || std::max(0.0, *event.number / 100) == state.volume)
            return;
        state.volume = std::max(0.0, *event.number / 100);
        publish();
        return;
    }
    if (!state.first_picture || !event.number)
        return;
    if (event.property == "time-pos") {
        state.last_position = event.number;
        note_position(exact ? exact : event.number, asked_at);
    } else if (event.property == "duration") {
        if (state.last_duration == event.number)
            return;
        state.last_duration = event.number;
    } else {
        return;
    }
    publish();
}

// Where the current load's stream was at `at`, for the desktop's controls; nothing before its first
// picture, while the position mpv reports may still be the replaced stream's.
void SessionCore::note_position(std::optional<double> position, std::chrono::steady_clock::time_point at)
{
    if (!m_state.first_picture || !position)
        return;
    m_state.reported_position = position;
    m_state.reported_at = at;
}

// What mpv said last, kept here too: mpv reports the duration once, as the stream opens, before the
// first picture makes it the stream's.
void SessionCore::note_progress(MpvEvent const& event)
{
    if (event.property == "time-pos")
        m_position = event.number;
    else if (event.property == "duration")
        m_duration = event.number;
}

// Pictures flow: the timings of the request's first picture, and the subtitles that waited for it or
// that a retry's reload dropped. A picture of the stream a new load replaced (mpv had restarted it
// just before) is none of these.
void SessionCore::on_first_picture()
{
    if (m_ended || !is_current_entry(m_playing_entry))
        return;
    auto exact = get_property_double(m_mpv, "time-pos");
    auto asked_at = std::chrono::steady_clock::now();
    SessionState& state = m_state;
    bool timed = !state.first_picture;
    auto elapsed = std::chrono::steady_clock::now() - state.started;
    // mpv restarts playback after every seek, whoever asked for it (the page's keys, the desktop), and
    // at a retry's resume: the desktop hears where the stream jumped to.
    bool jumped = state.first_picture;
    state.first_picture = true;
    state.pictures_since_failure = true;
    if (m_position)
        state.last_position = m_position;
    if (m_duration)
        state.last_duration = m_duration;
    if (jumped)
        ++state.seeks;
    note_position(exact ? exact : m_position, asked_at);
    publish();
    if (timed) {
        timing_ms(state.load_id == 1 && !state.zap ? "native_first_picture_ms" : "native_zap_picture_ms", elapsed);
        timing_line("native_codecs video=" + get_property_text(m_mpv, "current-tracks/video/codec")
            + " audio=" + get_property_text(m_mpv, "current-tracks/audio/codec") + " kind=" + std::string(kind_name(state.request.kind)));
        // vo=gpu reports its API and context, gpu-next (mpv 0.35) leaves `current-gpu-api` and
        // `current-gpu-context` empty. Then the line names what the options allowed: one name
        // each, which mpv uses or fails with. A render target draws with OpenGL in the shell's own
        // GL context, which mpv's render API was created for.
        auto reported = [&](char const* current, char const* option) {
            std::string name = get_property_text(m_mpv, current);
            return name.empty() ? get_property_text(m_mpv, option) : name;
        };
        bool render_api = get_property_text(m_mpv, "current-vo") == "libmpv";
        timing_line("native_render gpu_api=" + (render_api ? std::string("opengl") : reported("current-gpu-api", "gpu-api"))
            + " context=" + (render_api ? std::string("render-api") : reported("current-gpu-context", "gpu-context"))
            + " hwdec=" + get_property_text(m_mpv, "hwdec-current"));
    }
    if (timed && m_outgoing)
        complete_zap();
    else if (timed && !state.small && m_shared->warm_player.load())
        // What comes next opens at once, a zap under this picture or the next episode at this one's
        // end: a spare waits on the other surface.
        (void)start_detached([shared = m_shared] { PlayerSession::prepare_spare(shared); });
    if (state.entry.failed)
        return;
    std::vector<SubtitleRequest> subtitles;
    if (state.subtitles_load != state.load_id) {
        // mpv dropped the tracks with the entry that held them: the same tracks, the same selection.
        subtitles = state.subtitles;
        state.subtitles_load = state.load_id;
    }
    if (auto pending = std::exchange(state.pending_subtitles, std::nullopt)) {
        subtitles.push_back(*pending);
        state.subtitles.push_back(std::move(*pending));
        state.subtitles_load = state.load_id;
    }
    for (auto const& request : subtitles)
        add_subtitle_tracks(m_mpv, request);
}

// Only the end of the current load's own entry counts: the stream a new request or a retry replaced
// may have ended (or failed) just before, and mpv reports that after the new load began.
void SessionCore::on_end_file(MpvEvent const& event)
{
    if (event.entry_id == m_playing_entry)
        m_playing_entry = 0;
    if (m_ended || !ends_current_load(event.entry_id))
        return;
    // The link was a playlist: mpv plays the entries it held in its place.
    if (event.end_reason == MPV_END_FILE_REASON_REDIRECT && event.inserted_count > 0 && m_state.entry.id)
        m_state.entry.id = event.inserted_id;
    if (event.end_reason == MPV_END_FILE_REASON_EOF) {
        // A live channel has no end, and a stream that ends before any picture never played.
        if (m_state.request.is_live() || !m_state.first_picture)
            fail_load(EndReason::Network);
        else
            finish(Whose::Own, EndReason::None, true, Notify::Page);
    } else if (event.end_reason == MPV_END_FILE_REASON_ERROR) {
        fail_load(event.end_error == MPV_ERROR_LOADING_FAILED ? EndReason::Network : EndReason::Playback);
    }
    // Stop and quit belong to a load that was replaced or ended on purpose.
}

void SessionCore::on_client_message(std::vector<std::string> const& arguments)
{
    if (m_ended || arguments.size() < 2 || arguments[0] != "tideloom")
        return;
    std::string const& message = arguments[1];
    Shell& app = m_shared->app;
    if (message == "zap") {
        int32_t steps = message_number(arguments, 2);
        if (m_state.request.is_live() && steps != 0)
            dispatch_in_page(app, zap_event_script(steps > 0 ? 1 : -1));
    } else if (message == "close") {
        on_close();
    } else if (message == "wheel") {
        int32_t dy = std::clamp<int32_t>(message_number(arguments, 2), -2000, 2000);
        dispatch_in_page(app, wheel_event_script(dy));
    } else if (message == "expand") {
        expand_from_picture();
    } else if (message == "minimize") {
        app.minimize(main_window_label);
    } else if (message == "fullscreen") {
        app.toggle_fullscreen(main_window_label);
    }
}

// Back: a small picture stays as it is, a live channel that may go small goes small, anything else ends.
void SessionCore::on_close()
{
    if (m_state.small)
        return;
    take_back_from_zap();
    if (m_state.request.is_live() && m_state.request.mini)
        go_small();
    else
        finish(Whose::Own, EndReason::None, false, Notify::Page);
}

}
