#include "player/native_play.h"

#include "player/libmpv.h"
#include "player/media_controls.h"
#include "player/play_request.h"
#include "player/playback.h"
#include "player/player.h"
#include "player/player_instance.h"
#include "player/player_owner.h"
#include "player/small_mode.h"
#include "player/video_window.h"
#include "records/timing_log.h"

#include <optional>

namespace tideloom {

namespace {

using Clock = std::chrono::steady_clock;

// What a new request changes in the player that plays already, taken under `slot`.
struct Reuse {
    std::shared_ptr<PlayerOwner> owner;
    LoadTicket ticket;
    bool was_small;
};

Reuse take_over(PlayerShared& shared, Player& player, PlayRequest const& request, Clock::time_point started, uint64_t document)
{
    Reuse reuse { player.owner, {}, player.small };
    player.document = document;
    player.small = request.starts_small();
    player.request = request;
    player.media_track = next_media_track();
    player.first_picture = false;
    player.pictures_since_failure = false;
    player.failed_at.reset();
    player.retries = 0;
    player.pending_subtitles.reset();
    player.subtitles.clear();
    player.last_position.reset();
    player.last_duration.reset();
    player.reported_position.reset();
    player.reported_at = {};
    player.started = started;
    reuse.ticket = { player.instance_id, ++player.load_id };
    // Only queues: the desktop's controls show the new stream.
    shared.app.publish_media_session(media_session(player, player.paused));
    return reuse;
}

// The same window and mpv instance play the new stream (mpv's own "replace").
Status load_into_player(std::shared_ptr<PlayerShared> const& shared, Reuse const& reuse, PlayRequest const& request)
{
    bool small = request.starts_small();
    if (reuse.was_small && !small) {
        reuse.owner->post([](MpvHandle const& mpv) { apply_osc_mode(mpv, false); });
        if (auto shown = show_video_window(*shared, true); !shown) {
            // Neither small nor shown, and audible: a player nobody could end. It ends, and the page hears it.
            finish(*shared, "playback", false, Notify::Page, EndIf::of_load(reuse.ticket));
            return fail(shown.error());
        }
    } else if (!reuse.was_small && small) {
        enter_small_mode(*shared, *reuse.owner);
    }
    load_stream(shared, *reuse.owner, request, reuse.ticket);
    return {};
}

Status create_instance(std::shared_ptr<PlayerShared> const& shared, std::shared_ptr<Libmpv const> const& libmpv,
    PlayRequest const& request, Clock::time_point started, uint64_t document)
{
    bool small = request.starts_small();
    auto window = show_video_window(*shared, !small);
    if (!window)
        return fail(window.error());
    uint64_t instance_id = shared->instance_counter.fetch_add(1) + 1;
    // Made here, before anyone else can reach it; from the moment its owner starts, only the owner
    // calls it.
    auto mpv = create_player(libmpv, request, *window, small);
    if (!mpv) {
        hide_video_window(*shared);
        return fail(mpv.error());
    }
    MpvHandle const& made = **mpv;
    // No owner, no player: without its thread nobody could end it (the handle goes with the failure).
    auto owner = PlayerOwner::start(shared, instance_id, std::move(mpv).value());
    if (!owner) {
        hide_video_window(*shared);
        return fail(owner.error());
    }
    if (window->kind == VideoTarget::Kind::RenderTarget) {
        // The render context, made on the UI thread, must exist before the first loadfile. The pointer
        // over the picture reaches mpv as commands, and those belong to the owner thread: they are
        // queued there (posting only wakes mpv, which the render API allows on the UI thread).
        (*owner)->drawn_by_render_target();
        std::weak_ptr<PlayerOwner> weak_owner = *owner;
        auto attached = attach_video_renderer(*shared, instance_id, made, [weak_owner](std::vector<std::string> input) {
            if (auto target = weak_owner.lock())
                target->post([input = std::move(input)](MpvHandle const& player_mpv) { command(player_mpv, input); });
        });
        if (!attached) {
            (*owner)->end();
            hide_video_window(*shared);
            return fail(attached.error());
        }
    }

    auto player = std::make_shared<Player>();
    player->request = request;
    player->media_track = next_media_track();
    player->started = started;
    player->owner = *owner;
    player->instance_id = instance_id;
    player->document = document;
    player->small = small;
    std::shared_ptr<Player> replaced;
    {
        auto slot = shared->slot.lock();
        if (!slot) {
            (*owner)->end();
            return fail("busy");
        }
        // Plays that bypass the player lane may have stored one meanwhile: the later one plays, and the
        // earlier ends quietly.
        replaced = std::exchange((*slot)->current, player);
        // Only queues: the desktop's media controls reach the new player.
        shared->app.publish_media_session(media_session(*player, false));
    }
    if (replaced) {
        replaced->owner->post([](MpvHandle const& handle) { command(handle, { "stop" }); });
        replaced->owner->end();
    }
    if (small)
        enter_small_mode(*shared, **owner);
    // X11 windows have no disabled state that mpv's own window could get stuck in, so the instance
    // needs no thread watching over its child windows here.
    load_stream(shared, **owner, request, { instance_id, 1 });
    return {};
}

Status play(std::shared_ptr<PlayerShared> const& shared, PlayRequest const& request, uint64_t document)
{
    auto libmpv = get_libmpv(*shared);
    if (!libmpv)
        return fail("unavailable");
    auto started = Clock::now();

    // The page's player commands run one at a time, in the order it sent them (the command surface's
    // player lane), so no other play can slip in between finding no player and storing the new one.
    std::optional<Reuse> reuse;
    {
        auto slot = shared->slot.lock();
        if (!slot)
            return fail("busy");
        if ((*slot)->current)
            reuse = take_over(*shared, *(*slot)->current, request, started, document);
    }
    if (reuse)
        return load_into_player(shared, *reuse, request);
    return create_instance(shared, *libmpv, request, started, document);
}

}

Status native_play(std::shared_ptr<PlayerShared> const& shared, JsonValue request_json, uint64_t document)
{
    auto request = read_play_request(request_json);
    if (!request)
        return fail("command native_play invalid argument `request`: " + request.error());
    auto normalised = normalise_request(std::move(request).value());
    if (!normalised)
        return fail(normalised.error());
    return play_normalised(shared, *normalised, document);
}

Status play_normalised(std::shared_ptr<PlayerShared> const& shared, PlayRequest const& request, uint64_t document)
{
    timing_line("native_play kind=" + request.kind + " small=" + (request.starts_small() ? "true" : "false"));
    auto outcome = play(shared, request, document);
    if (!outcome)
        timing_line("native_play failed: " + outcome.error());
    return outcome;
}

}
