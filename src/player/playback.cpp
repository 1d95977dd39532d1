#include "player/playback.h"

#include "app/constants.h"
#include "player/libmpv.h"
#include "player/page_events.h"
#include "player/player.h"
#include "player/player_instance.h"
#include "player/small_mode.h"
#include "player/timing_log.h"
#include "player/video_window.h"
#include "base/timers.h"
#include "shell/shell.h"

#include <cmath>
#include <cstdio>

namespace tideloom {

namespace {

// Whole seconds to start from: live and replay streams always start at their own beginning.
double start_position(PlayRequest const& request)
{
    if (request.kind == "live" || request.kind == "replay")
        return 0;
    return std::floor(request.position);
}

uint32_t retry_budget(Player const& player)
{
    if (!player.first_picture)
        return 1;
    return player.request.is_live() ? 6 : 3;
}

bool is_current(PlayerSlot const& slot, LoadTicket ticket)
{
    return slot.current && slot.current->instance_id == ticket.instance_id && slot.current->load_id == ticket.load_id;
}

}

void load_stream(std::shared_ptr<PlayerShared> const& shared, MpvHandle const& mpv, PlayRequest const& request, LoadTicket ticket)
{
    {
        // Checked and loaded under one lock, so a load that a newer request (or the player's end)
        // overtook never reaches mpv after the newer one. libmpv never calls back, so this is safe.
        auto slot = shared->slot.lock();
        if (!slot || !is_current(**slot, ticket))
            return;
        if ((*slot)->current->small)
            install_small_bindings(mpv);
        else
            install_bindings(mpv, request.kind);
        set_property_text(mpv, "force-media-title", media_title(request));
        double start = start_position(request);
        set_property_text(mpv, "start", start > 0 ? std::to_string(static_cast<uint64_t>(start)) : "none");
        command(mpv, { "loadfile", request.url, "replace" });
        // "replace" leaves the new entry alone in mpv's playlist, and no other client changes it.
        (*slot)->current->entry = { ticket.load_id, get_property_int(mpv, "playlist/0/id"), false };
    }

    shared->timers.after(first_picture_limit, [shared, ticket] { fail_load(shared, ticket, "timeout"); });
}

bool is_current_entry(Player const& player, int64_t entry_id)
{
    return player.entry.load_id == player.load_id && (!player.entry.id || *player.entry.id == entry_id);
}

bool ends_current_load(Player const& player, int64_t entry_id)
{
    return is_current_entry(player, entry_id) && !player.entry.failed;
}

void fail_load(std::shared_ptr<PlayerShared> const& shared, LoadTicket ticket, std::string const& reason)
{
    PlayRequest retry_request;
    std::shared_ptr<MpvHandle> mpv;
    LoadTicket retry_ticket;
    uint32_t attempt;
    {
        auto slot = shared->slot.lock();
        if (!slot || !is_current(**slot, ticket))
            return;
        Player& player = *(*slot)->current;
        if (reason == "timeout" && player.first_picture)
            return;
        if (player.retries >= retry_budget(player)) {
            slot.reset();
            std::fprintf(stderr, "TideLoom: native playback failed (%s); the page plays it instead.\n", reason.c_str());
            finish(*shared, reason, false, Notify::Page, ticket);
            return;
        }
        attempt = ++player.retries;
        retry_request = player.request;
        if (!player.request.is_live()) {
            // Resume where the stream broke (a replay still starts at its beginning).
            auto reached = get_property_double(*player.mpv, "time-pos");
            if (!reached)
                reached = player.last_position;
            if (reached && *reached > 0)
                retry_request.position = *reached;
        }
        retry_ticket = { player.instance_id, ++player.load_id };
        // Until the retry loads, mpv still plays (or tries) the failed entry for this request: a picture
        // of it still counts, but its end or failure is the one just counted.
        if (player.entry.load_id == ticket.load_id)
            player.entry = { retry_ticket.load_id, player.entry.id, true };
        player.started = std::chrono::steady_clock::now();
        mpv = player.mpv;
    }

    // load_stream does nothing when another load or the player's end came first.
    shared->timers.after(std::chrono::seconds(attempt), [shared, mpv, retry_request, retry_ticket] {
        load_stream(shared, *mpv, retry_request, retry_ticket);
    });
}

void finish(PlayerShared& shared, std::string const& error, bool ended, Notify notify, std::optional<LoadTicket> load)
{
    std::shared_ptr<Player> player;
    {
        auto slot = shared.slot.lock();
        if (slot && load && !is_current(**slot, *load))
            return;
        timing_line("finish error=" + error + " ended=" + (ended ? "true" : "false") + " notify="
            + (notify == Notify::Page ? "true" : "false"));
        if (!slot)
            return;
        player = std::move((*slot)->current);
        // Withdrawn in the same step, so that the player's own last report can never come after it.
        if (player)
            shared.app.publish_media_session(std::nullopt);
        // Queued in the step that empties the slot: a new instance queues its show only after it
        // finds the slot empty, so this hide can never land after that show and hide the next picture.
        if (player && (*slot)->video_window)
            shared.app.post_to_ui([&app = shared.app] { app.hide_video_surface(main_window_label); });
    }
    if (!player)
        return;

    MpvHandle const& mpv = *player->mpv;
    // Once the player is out of the slot nobody else writes it.
    double duration = get_property_double(mpv, "duration").value_or(player->last_duration.value_or(0));
    double position = ended ? duration : get_property_double(mpv, "time-pos").value_or(player->last_position.value_or(0));
    command(mpv, { "stop" });
    // The event thread wakes at once, finds no player and ends.
    mpv.api().wakeup(mpv.raw());

    ClosedDetail detail { player->request.key, position, duration, ended, error, false };
    player.reset();
    if (notify == Notify::Page) {
        dispatch_in_page(shared.app, closed_event_script(detail));
        shared.app.focus_web_view(main_window_label);
    }
}

}
