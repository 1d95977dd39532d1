#include "player/playback.h"

#include "base/timers.h"
#include "player/libmpv.h"
#include "player/page_events.h"
#include "player/player.h"
#include "player/player_instance.h"
#include "player/player_owner.h"
#include "player/small_mode.h"
#include "player/video_window.h"
#include "records/identity.h"
#include "records/timing_log.h"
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

void load_stream(std::shared_ptr<PlayerShared> const& shared, PlayerOwner& owner, PlayRequest const& request, LoadTicket ticket)
{
    owner.post([shared, request, ticket](MpvHandle const& mpv) {
        bool small = false;
        {
            auto slot = shared->slot.lock();
            if (!slot || !is_current(**slot, ticket))
                return;
            small = (*slot)->current->small;
        }
        // A newer load or the player's end queues its own work behind this one, so this load can never
        // reach mpv after a newer one.
        if (small)
            install_small_bindings(mpv);
        else
            install_bindings(mpv, request.kind);
        set_property_text(mpv, "force-media-title", media_title(request));
        double start = start_position(request);
        set_property_text(mpv, "start", start > 0 ? std::to_string(static_cast<uint64_t>(start)) : "none");
        command(mpv, { "loadfile", request.url, "replace" });
        // "replace" leaves the new entry alone in mpv's playlist, and no other client changes it.
        auto entry = get_property_int(mpv, "playlist/0/id");
        {
            auto slot = shared->slot.lock();
            if (slot && is_current(**slot, ticket))
                (*slot)->current->entry = { ticket.load_id, entry, false };
        }
        // Counted from the moment mpv was asked to load, so the limit never runs out before the load began.
        shared->timers.after(first_picture_limit, [shared, ticket] { fail_load(shared, ticket, "timeout"); });
    });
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
    std::shared_ptr<PlayerOwner> owner;
    LoadTicket retry_ticket;
    uint32_t attempt;
    {
        auto slot = shared->slot.lock();
        if (!slot || !is_current(**slot, ticket))
            return;
        Player& player = *(*slot)->current;
        if (reason == "timeout" && player.first_picture)
            return;
        // Pictures flowed since the last failure and the stream got further than then: a new hiccup,
        // with a full budget. A stream that breaks at the same place again keeps counting.
        auto reached = player.last_position;
        if (player.pictures_since_failure && (!player.failed_at || (reached && *reached > *player.failed_at)))
            player.retries = 0;
        player.pictures_since_failure = false;
        if (reached)
            player.failed_at = reached;
        if (player.retries >= retry_budget(player)) {
            slot.reset();
            std::fprintf(stderr, "TideLoom: native playback failed (%s); the page plays it instead.\n", reason.c_str());
            finish(*shared, reason, false, Notify::Page, EndIf::of_load(ticket));
            return;
        }
        attempt = ++player.retries;
        retry_request = player.request;
        // Resume where the stream broke (a replay still starts at its beginning).
        if (!player.request.is_live() && reached && *reached > 0)
            retry_request.position = *reached;
        retry_ticket = { player.instance_id, ++player.load_id };
        // Until the retry loads, mpv still plays (or tries) the failed entry for this request: a picture
        // of it still counts, but its end or failure is the one just counted.
        if (player.entry.load_id == ticket.load_id)
            player.entry = { retry_ticket.load_id, player.entry.id, true };
        player.started = std::chrono::steady_clock::now();
        owner = player.owner;
    }

    // The owner loads nothing when another load or the player's end came first.
    shared->timers.after(std::chrono::seconds(attempt), [shared, owner, retry_request, retry_ticket] {
        load_stream(shared, *owner, retry_request, retry_ticket);
    });
}

bool finish(PlayerShared& shared, std::string const& error, bool ended, Notify notify, EndIf condition)
{
    std::shared_ptr<Player> player;
    bool applies = false;
    {
        auto slot = shared.slot.lock();
        if (!slot)
            return false;
        auto const& current = (*slot)->current;
        applies = !(condition.load && !is_current(**slot, *condition.load))
            && !(condition.instance && (!current || current->instance_id != *condition.instance))
            && !(condition.only_small && (!current || !current->small))
            && !(condition.document_before && (!current || current->document >= *condition.document_before));
        if (!applies)
            return false;
        player = std::move((*slot)->current);
        // Both only queue their work (post_to_ui and the media session never wait), so they may be
        // queued with `slot` held. Withdrawn in the same step, so that the player's own last report can
        // never come after it; and the hide is queued in the step that empties the slot: a new instance
        // queues its show only after it finds the slot empty, so this hide never lands after that show.
        if (player)
            shared.app.publish_media_session(std::nullopt);
        if (player && (*slot)->video_window)
            shared.app.post_to_ui([&app = shared.app] { app.hide_video_surface(main_window_label); });
    }
    if (!condition.note.empty())
        timing_line(std::string(condition.note));
    timing_line("finish error=" + error + " ended=" + (ended ? "true" : "false") + " notify="
        + (notify == Notify::Page ? "true" : "false"));
    if (!player)
        return false;

    // Once the player is out of the slot nobody else writes it. Its owner asks mpv the last questions,
    // stops it, tells the page, and ends.
    ClosedDetail detail { player->request.key, 0, 0, ended, error, false };
    auto known_position = player->last_position;
    auto known_duration = player->last_duration;
    auto document = player->document;
    auto owner = std::move(player->owner);
    player.reset();
    owner->post([&app = shared.app, detail, known_position, known_duration, notify, document](MpvHandle const& mpv) mutable {
        detail.duration = get_property_double(mpv, "duration").value_or(known_duration.value_or(0));
        detail.position = detail.ended ? detail.duration : get_property_double(mpv, "time-pos").value_or(known_position.value_or(0));
        command(mpv, { "stop" });
        if (notify == Notify::Page) {
            // Only to the document that started the player: after a navigation nobody is told.
            dispatch_in_document(app, document, closed_event_script(detail));
            app.focus_web_view(main_window_label);
        }
    });
    owner->end();
    return true;
}

}
