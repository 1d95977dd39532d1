// The page's and the desktop's commands as the session carries them out: keys, media controls,
// subtitles, and the small picture. Runs on the session's thread.

#include "base/worker_pool.h"
#include "player/libmpv.h"
#include "player/media_session.h"
#include "player/page_events.h"
#include "player/player_instance.h"
#include "player/player_session.h"
#include "player/session_core.h"
#include "player/subtitle_text.h"
#include "player/subtitles.h"
#include "player/video_window.h"
#include "records/identity.h"
#include "records/timing_log.h"
#include "shell/shell.h"

#include <charconv>
#include <cstdio>
#include <future>
#include <system_error>

namespace tideloom {

namespace {

// mpv reads numbers in its own C-locale form whatever the process's locale says.
std::string mpv_number(double value)
{
    char text[64];
    auto [end, error] = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 3);
    return error == std::errc() ? std::string(text, end) : std::string("0");
}

// What the tracks that stay with the stream take: those added to mpv. A request still waiting for the
// first picture is not counted, as the next request replaces it.
struct SubtitleUse {
    std::size_t tracks { 0 };
    std::size_t bytes { 0 };
};

SubtitleUse use_of(SessionState const& state)
{
    SubtitleUse use;
    for (auto const& request : state.subtitles) {
        use.tracks += request.tracks.size();
        for (auto const& track : request.tracks)
            use.bytes += track.text.size();
    }
    return use;
}

// Keeps the tracks, in order, while they fit what the stream has left; returns how many were left out.
std::size_t keep_within_limits(SubtitleRequest& request, SubtitleUse use)
{
    std::size_t kept = 0;
    for (auto const& track : request.tracks) {
        if (use.tracks == max_stream_subtitle_tracks || track.text.size() > max_stream_subtitle_bytes - use.bytes)
            break;
        ++use.tracks;
        use.bytes += track.text.size();
        ++kept;
    }
    std::size_t left_out = request.tracks.size() - kept;
    request.tracks.resize(kept);
    return left_out;
}

// On a thread of its own, or on the waiting thread itself when none can be started.
std::future<Result<std::string>> fetch_in_background(SubtitleFetch const& fetch, std::string const& url,
    std::function<bool()> const& cancelled)
{
    try {
        return std::async(std::launch::async, fetch, url, cancelled);
    } catch (std::system_error const&) {
        return std::async(std::launch::deferred, fetch, url, cancelled);
    }
}

}

void SessionCore::publish()
{
    m_shared->sessions.publish_if_current(m_self.get(), media_session(m_state, m_state.paused));
}

void SessionCore::on_key(std::string const& key)
{
    if (!m_ended)
        command(m_mpv, { "keypress", key });
}

void SessionCore::on_media_command(MediaRequest const& request)
{
    if (m_ended)
        return;
    bool live = m_state.request.is_live();
    switch (request.command) {
    case MediaCommand::Play:
    case MediaCommand::Pause:
        // The state itself: a burst of Play leaves the film playing whatever mpv reported last.
        set_property_text(m_mpv, "pause", request.command == MediaCommand::Pause ? "yes" : "no");
        return;
    case MediaCommand::PlayPause:
        // mpv flips the state it has, after everything asked of it before, Play and Pause included.
        command(m_mpv, { "cycle", "pause" });
        return;
    case MediaCommand::Stop:
        take_back_from_zap();
        finish(Whose::Own, EndReason::None, false, Notify::Page);
        return;
    case MediaCommand::Next:
    case MediaCommand::Previous:
        if (live)
            dispatch_in_page(m_shared->app, zap_event_script(request.command == MediaCommand::Next ? 1 : -1));
        return;
    case MediaCommand::Seek:
    case MediaCommand::SetPosition: {
        if (live || (request.command == MediaCommand::SetPosition && request.track != m_state.media_track))
            return;
        // Decided with what mpv says at this moment, after the seeks asked before.
        auto target = seek_target(request, get_property_double(m_mpv, "time-pos"), get_property_double(m_mpv, "duration"));
        if (target)
            command(m_mpv, { "seek", mpv_number(*target), "absolute" });
        return;
    }
    case MediaCommand::SetVolume:
        if (auto volume = mpv_volume(request.volume))
            set_property_text(m_mpv, "volume", mpv_number(*volume));
        return;
    }
}

void SessionCore::on_fetch_subtitles(SubtitleRequest request)
{
    if (m_ended)
        return;
    // Tracks past what the stream has left are not even fetched.
    std::size_t left_out = 0;
    SubtitleUse use = use_of(m_state);
    std::size_t room = use.tracks < max_stream_subtitle_tracks && use.bytes < max_stream_subtitle_bytes
        ? max_stream_subtitle_tracks - use.tracks
        : 0;
    if (request.tracks.size() > room) {
        left_out = request.tracks.size() - room;
        request.tracks.resize(room);
    }
    // The fetch lane is a member of `shared` and stops before it goes, so the reference outlives the
    // work; the result comes back to this thread, which decides there whether the stream still plays.
    m_shared->subtitle_fetches.submit([&shared = *m_shared, self = m_self, stream = m_stream, left_out, request = std::move(request)]() mutable {
        // Given up as soon as the stream is replaced or ended, or the program closes.
        auto cancelled = [&shared, session = self.get(), stream] {
            return shared.closing.load() || !shared.sessions.is_current_stream(session, stream);
        };
        if (cancelled())
            return;
        // All tracks at once: the slowest server, not the sum of them, decides when they come.
        std::vector<std::future<Result<std::string>>> texts;
        for (auto const& track : request.tracks)
            texts.push_back(fetch_in_background(shared.fetch_subtitle, track.url, cancelled));
        SubtitleRequest fetched { {}, request.automatic };
        std::size_t unfetched = 0;
        std::size_t not_subtitles = 0;
        for (std::size_t i = 0; i < request.tracks.size(); ++i) {
            auto body = texts[i].get();
            if (!body) {
                ++unfetched;
                continue;
            }
            auto text = read_subtitle_text(*body);
            if (!text) {
                ++not_subtitles;
                continue;
            }
            request.tracks[i].text = std::move(text->text);
            request.tracks[i].format = text->format;
            fetched.tracks.push_back(std::move(request.tracks[i]));
        }
        if (cancelled())
            return;
        std::size_t const asked = request.tracks.size() + left_out;
        self->post_core([stream, fetched = std::move(fetched), asked, left_out, unfetched, not_subtitles](SessionCore& core) mutable {
            core.on_subtitles_fetched(stream, std::move(fetched), asked, left_out, unfetched, not_subtitles);
        });
    });
}

// The fetched tracks go to the stream that asked for them, as far as its limits allow: added now when
// pictures flow, otherwise kept (only the latest request) for its first picture.
void SessionCore::on_subtitles_fetched(uint64_t stream, SubtitleRequest fetched, std::size_t asked, std::size_t left_out,
    std::size_t unfetched, std::size_t not_subtitles)
{
    if (m_ended || stream != m_stream)
        return;
    // A track the server refused leaves the selection to the first one that came.
    if (!fetched.tracks.empty()) {
        left_out += keep_within_limits(fetched, use_of(m_state));
        if (!fetched.tracks.empty()) {
            if (!m_state.first_picture) {
                m_state.pending_subtitles = std::move(fetched);
            } else {
                m_state.subtitles.push_back(fetched);
                // While a retry waits, the reload adds them with the others at its first picture.
                if (!m_state.entry.failed) {
                    m_state.subtitles_load = m_state.load_id;
                    add_subtitle_tracks(m_mpv, fetched);
                }
            }
        }
    }
    // Says how many were lost and why, never from where (a failure's text may name the server).
    if (unfetched)
        std::fprintf(stderr, "TideLoom: subtitles: %zu of %zu tracks could not be fetched\n", unfetched, asked);
    if (not_subtitles)
        std::fprintf(stderr, "TideLoom: subtitles: %zu of %zu tracks are not WebVTT, SubRip or ASS text\n", not_subtitles, asked);
    if (left_out)
        std::fprintf(stderr, "TideLoom: subtitles: %zu of %zu tracks left out: a stream takes at most %zu tracks and %zu MiB of them\n",
            left_out, asked, max_stream_subtitle_tracks, max_stream_subtitle_bytes / (1024 * 1024));
}

void SessionCore::on_place_small_picture(std::optional<SurfaceRect> place)
{
    if (m_ended || !m_state.small) {
        timing_line("mini_rect ignored: not small");
        return;
    }
    // Queued after every show and hide this session asked for before, so it lands in order.
    m_shared->app.post_to_ui([&app = m_shared->app, surface = m_surface, place] {
        if (place)
            app.place_video_surface(main_window_label, surface, *place);
        else
            app.hide_video_surface(main_window_label, surface);
    });
}

// The controller and window side of becoming small: small-picture controller settings, the video
// window hidden until the page places it, the keyboard back to the page.
void SessionCore::enter_small_mode()
{
    apply_osc_mode(m_mpv, true);
    m_shared->sessions.set_small_picture(m_self.get(), true);
    hide_video_window(*m_shared, m_surface);
    m_shared->app.focus_web_view(main_window_label);
}

// The window was shown for a full-size picture (by the command lane, or by this thread). The show is
// queued once more: a placing of the small picture this thread queued earlier may have come after it.
void SessionCore::leave_small_mode()
{
    apply_osc_mode(m_mpv, false);
    m_shared->sessions.set_small_picture(m_self.get(), false);
    m_shared->app.post_to_ui([&app = m_shared->app, surface = m_surface] { (void)app.show_video_surface(main_window_label, surface, true); });
}

// Back on a live channel that may go small: mpv keeps playing, the page places the picture in its frame
// later and hears "tideloom-native-closed" with `mini` true.
void SessionCore::go_small()
{
    m_state.small = true;
    enter_small_mode();
    install_small_bindings(m_mpv);
    m_small_keys = true;
    dispatch_in_page(m_shared->app, closed_event_script({ m_state.request.key, 0, 0, false, "", true }));
}

// The small picture's own click or Enter: the window is shown from here (a wait for the UI thread, with
// its limit), then the picture fills it.
void SessionCore::expand_from_picture()
{
    if (!m_state.small)
        return;
    if (auto shown = show_video_window(*m_shared, true, m_surface); !shown) {
        finish(Whose::Any, EndReason::Playback, false, Notify::Page);
        return;
    }
    on_expanded({});
}

void SessionCore::on_expanded(Status shown)
{
    if (m_ended)
        return;
    if (!shown) {
        // Neither small nor shown, and audible: a player nobody could end. It ends, and the page hears it.
        finish(Whose::Any, EndReason::Playback, false, Notify::Page);
        return;
    }
    if (!m_state.small)
        return;
    m_state.small = false;
    install_common_bindings(m_mpv);
    install_kind_bindings(m_mpv, m_state.request.kind);
    m_small_keys = false;
    leave_small_mode();
    dispatch_in_page(m_shared->app, opened_event_script());
}

}
