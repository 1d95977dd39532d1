#include "player/native_play.h"

#include "player/event_thread.h"
#include "player/libmpv.h"
#include "player/media_controls.h"
#include "player/play_request.h"
#include "player/playback.h"
#include "player/player.h"
#include "player/player_instance.h"
#include "player/small_mode.h"
#include "player/timing_log.h"
#include "player/video_window.h"

#include <mutex>
#include <optional>

namespace tideloom {

namespace {

using Clock = std::chrono::steady_clock;

// What a new request changes in the player that plays already, taken under `slot`.
struct Reuse {
    std::shared_ptr<MpvHandle> mpv;
    LoadTicket ticket;
    bool was_small;
};

Reuse take_over(Player& player, PlayRequest const& request, Clock::time_point started)
{
    Reuse reuse { player.mpv, {}, player.small };
    player.small = request.starts_small();
    player.request = request;
    player.media_track = next_media_track();
    player.first_picture = false;
    player.retries = 0;
    player.pending_subtitles.reset();
    player.last_position.reset();
    player.last_duration.reset();
    player.started = started;
    reuse.ticket = { player.instance_id, ++player.load_id };
    return reuse;
}

// The same window and mpv instance play the new stream (mpv's own "replace").
Status load_into_player(std::shared_ptr<PlayerShared> const& shared, Reuse const& reuse, PlayRequest const& request)
{
    bool small = request.starts_small();
    if (reuse.was_small && !small) {
        apply_osc_mode(*reuse.mpv, false);
        if (auto shown = show_video_window(*shared, true); !shown)
            return fail(shown.error());
    } else if (!reuse.was_small && small) {
        enter_small_mode(*shared, *reuse.mpv);
    }
    load_stream(shared, *reuse.mpv, request, reuse.ticket);
    return {};
}

Status create_instance(std::shared_ptr<PlayerShared> const& shared, std::shared_ptr<Libmpv const> const& libmpv,
    PlayRequest const& request, Clock::time_point started)
{
    bool small = request.starts_small();
    auto window = show_video_window(*shared, !small);
    if (!window)
        return fail(window.error());
    uint64_t instance_id = shared->instance_counter.fetch_add(1) + 1;
    auto mpv = create_player(libmpv, request, *window, small);
    if (!mpv) {
        hide_video_window(*shared);
        return fail(mpv.error());
    }

    auto player = std::make_shared<Player>();
    player->request = request;
    player->media_track = next_media_track();
    player->started = started;
    player->mpv = *mpv;
    player->instance_id = instance_id;
    player->small = small;
    {
        auto slot = shared->slot.lock();
        if (!slot)
            return fail("busy");
        (*slot)->current = player;
    }
    if (small)
        enter_small_mode(*shared, **mpv);
    // X11 windows have no disabled state that mpv's own window could get stuck in, so the instance
    // needs no thread watching over its child windows here.
    if (auto started_thread = start_event_thread(shared, instance_id, *mpv); !started_thread)
        return started_thread;
    load_stream(shared, **mpv, request, { instance_id, 1 });
    return {};
}

Status play(std::shared_ptr<PlayerShared> const& shared, PlayRequest const& request)
{
    auto libmpv = get_libmpv(*shared);
    if (!libmpv)
        return fail("unavailable");
    auto started = Clock::now();

    // Creating an instance waits for the UI thread and for mpv, without `slot`; a play that overlaps it
    // waits here and then loads into that instance, so overlapping plays never make two instances.
    std::unique_lock creating(shared->creating);
    std::optional<Reuse> reuse;
    {
        auto slot = shared->slot.lock();
        if (!slot)
            return fail("busy");
        if ((*slot)->current)
            reuse = take_over(*(*slot)->current, request, started);
    }
    if (reuse) {
        creating.unlock();
        return load_into_player(shared, *reuse, request);
    }
    return create_instance(shared, *libmpv, request, started);
}

}

Status native_play(std::shared_ptr<PlayerShared> const& shared, JsonValue request_json)
{
    auto request = read_play_request(request_json);
    if (!request)
        return fail("command native_play invalid argument `request`: " + request.error());
    auto normalised = normalise_request(std::move(request).value());
    if (!normalised)
        return fail(normalised.error());
    return play_normalised(shared, *normalised);
}

Status play_normalised(std::shared_ptr<PlayerShared> const& shared, PlayRequest const& request)
{
    timing_line("native_play kind=" + request.kind + " small=" + (request.starts_small() ? "true" : "false"));
    auto outcome = play(shared, request);
    if (!outcome)
        timing_line("native_play failed: " + outcome.error());
    return outcome;
}

}
