#include "player/native_play.h"

#include "player/libmpv.h"
#include "player/play_request.h"
#include "player/player_instance.h"
#include "player/player_session.h"
#include "player/video_window.h"
#include "records/identity.h"
#include "records/timing_log.h"
#include "shell/shell.h"

#include <optional>

namespace tideloom {

namespace {

using Clock = std::chrono::steady_clock;

// A full-size picture needs the window shown before mpv plays into it; a small one is hidden by the
// session until the page places it. The show is a wait for the UI thread, here on the command lane.
Status show_for(PlayerShared& shared, PlayRequest const& request, VideoSurfaceId surface)
{
    if (request.starts_small())
        return {};
    TRY(show_video_window(shared, true, surface));
    return {};
}

// The session that plays takes the new stream (mpv's own "replace"). False when it ended before it
// could take it: then a new session plays it.
Result<bool> play_in_current(std::shared_ptr<PlayerShared> const& shared, PlayRequest const& request, Clock::time_point started,
    uint64_t document)
{
    TRY_ASSIGN(auto claim, shared->sessions.claim());
    if (!claim)
        return false;
    PlayOrder order { request, claim->stream, document, started, show_for(*shared, request, claim->surface), nullptr };
    Status shown = order.window;
    if (!shown)
        // Out at once, so the page's next call finds no player; the session tells the page as it ends.
        (void)shared->sessions.take_out(claim->session.get());
    if (!claim->session->play(std::move(order)))
        return false;
    TRY(shown);
    return true;
}

// A live channel while a live channel fills the window: the spare opens it on the other surface, hidden
// and silent, while the one on screen plays on; at its first picture it takes that one's place. False
// when no zap can be made that way (no spare ready): the current session replaces its own stream.
Result<bool> zap(std::shared_ptr<PlayerShared> const& shared, PlayRequest const& request, Clock::time_point started, uint64_t document);

// A render target draws the session's pictures from now on: the render context, made on the UI thread,
// must exist before the first loadfile. The pointer over the picture reaches mpv as commands, and those
// belong to the session's thread: they are queued there (posting only wakes mpv, which the render API
// allows on the UI thread). The shell keeps the input until it frees the context, before the instance
// goes.
Status attach_render_target(PlayerShared& shared, std::shared_ptr<PlayerSession> const& session)
{
    session->drawn_by_render_target();
    return attach_video_renderer(shared, session->surface(), session->instance_id(), session->rendered_handle(), [session](std::vector<std::string> input) {
        session->post([input = std::move(input)](MpvHandle const& player_mpv) { command(player_mpv, input); });
    });
}

// The spare, when one is ready: mpv waits on the video surface already.
Result<std::shared_ptr<PlayerSession>> take_spare_session(PlayerShared& shared, bool small)
{
    auto held = shared.sessions.take_spare();
    if (!held)
        return std::shared_ptr<PlayerSession>();
    auto spare = held->session;
    auto window = show_video_window(shared, !small, held->surface);
    if (window && window->kind == VideoTarget::Kind::RenderTarget) {
        if (auto attached = attach_render_target(shared, spare); !attached)
            window = fail(attached.error());
    }
    if (!window) {
        spare->quit();
        hide_video_window(shared, held->surface);
        return fail(window.error());
    }
    return spare;
}

Result<std::shared_ptr<PlayerSession>> new_session(std::shared_ptr<PlayerShared> const& shared, std::shared_ptr<Libmpv const> const& libmpv,
    bool small)
{
    // On the surface the last player used, unless a spare is ready or under way there.
    auto surface = shared->sessions.reserve_start();
    auto window = show_video_window(*shared, !small, surface);
    if (!window) {
        shared->sessions.release_start();
        return fail(window.error());
    }
    // Made here, before anyone else can reach it; from the moment its session starts, only the
    // session's thread calls it.
    auto mpv = create_player(libmpv, *window, small);
    if (!mpv) {
        shared->sessions.release_start();
        hide_video_window(*shared, surface);
        return fail(mpv.error());
    }
    // No thread, no session: without it nobody could end the instance (the handle goes with the failure).
    auto started = PlayerSession::start(shared, shared->instance_counter.fetch_add(1) + 1, surface, std::move(mpv).value());
    if (!started) {
        shared->sessions.release_start();
        hide_video_window(*shared, surface);
        return fail(started.error());
    }
    std::shared_ptr<PlayerSession> session = *started;
    if (window->kind == VideoTarget::Kind::RenderTarget) {
        if (auto attached = attach_render_target(*shared, session); !attached) {
            session->quit();
            shared->sessions.release_start();
            hide_video_window(*shared, surface);
            return fail(attached.error());
        }
    }
    return session;
}

Status create_session(std::shared_ptr<PlayerShared> const& shared, std::shared_ptr<Libmpv const> const& libmpv,
    PlayRequest const& request, Clock::time_point started, uint64_t document)
{
    bool small = request.starts_small();
    TRY_ASSIGN(auto session, take_spare_session(*shared, small));
    if (!session) {
        TRY_ASSIGN(session, new_session(shared, libmpv, small));
    }
    std::shared_ptr<PlayerSession> replaced;
    auto installed = shared->sessions.install(session, session->surface(), replaced);
    if (!installed) {
        shared->sessions.release_start();
        session->quit();
        return fail(installed.error());
    }
    // Plays that bypass the player lane may have started one meanwhile: the later one plays, and the
    // earlier ends quietly.
    if (replaced) {
        replaced->post([](MpvHandle const& handle) { command(handle, { "stop" }); });
        replaced->quit();
    }
    // X11 windows have no disabled state that mpv's own window could get stuck in, so the instance
    // needs no thread watching over its child windows here.
    if (!session->play({ request, installed->stream, document, started, {}, nullptr }))
        return fail("busy");
    return {};
}

Result<bool> zap(std::shared_ptr<PlayerShared> const& shared, PlayRequest const& request, Clock::time_point started, uint64_t document)
{
    if (!request.is_live() || request.starts_small())
        return false;
    TRY_ASSIGN(auto began, shared->sessions.begin_zap());
    if (!began)
        return false;
    auto const& incoming = began->incoming.session;
    Status drawn;
    if (began->fresh && shared->sessions.video_window(began->incoming.surface).value_or(VideoTarget {}).kind == VideoTarget::Kind::RenderTarget)
        drawn = attach_render_target(*shared, incoming);
    if (!drawn)
        // The page hears it, as of any player that cannot draw; the picture on screen goes with it.
        (void)shared->sessions.take_out(incoming.get());
    if (!incoming->play({ request, began->incoming.stream, document, started, drawn, began->outgoing })) {
        // It ended meanwhile (memory ran short): both go, and a new session plays the request.
        auto taken = shared->sessions.take_out(incoming.get());
        if (taken.current)
            taken.current->end(Notify::No, EndReason::None);
        return false;
    }
    TRY(drawn);
    return true;
}

Status play(std::shared_ptr<PlayerShared> const& shared, PlayRequest const& request, uint64_t document)
{
    auto libmpv = get_libmpv(*shared);
    if (!libmpv)
        return fail("unavailable");
    auto started = Clock::now();
    // The page's player commands run one at a time, in the order it sent them (the command surface's
    // player lane), so no other play can slip in between finding no session and installing a new one.
    TRY_ASSIGN(bool zapped, zap(shared, request, started, document));
    if (zapped)
        return {};
    // Anything else asked for while a zap is pending (a film, a small picture) goes to the channel on
    // screen, as if no zap had been asked for: the next channel, hidden under it, is given up, and no
    // surface shows before it has a picture.
    if (auto abandoned = shared->sessions.abandon_zap())
        abandoned->abandon();
    TRY_ASSIGN(bool played, play_in_current(shared, request, started, document));
    if (played)
        return {};
    return create_session(shared, *libmpv, request, started, document);
}

}

Status native_play(std::shared_ptr<PlayerShared> const& shared, JsonValue request_json, uint64_t document)
{
    auto request = read_play_request(request_json);
    if (!request)
        return fail("command native_play invalid argument `request`: " + request.error());
    TRY_ASSIGN(auto normalised, normalise_request(std::move(request).value()));
    return play_normalised(shared, normalised, document);
}

Status play_normalised(std::shared_ptr<PlayerShared> const& shared, PlayRequest const& request, uint64_t document)
{
    timing_line("native_play kind=" + std::string(kind_name(request.kind)) + " small=" + (request.starts_small() ? "true" : "false"));
    auto outcome = play(shared, request, document);
    if (!outcome)
        timing_line("native_play failed: " + outcome.error());
    return outcome;
}

}
