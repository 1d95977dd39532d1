#include "player/small_mode.h"

#include "player/libmpv.h"
#include "player/page_events.h"
#include "player/playback.h"
#include "player/player.h"
#include "player/player_instance.h"
#include "player/player_owner.h"
#include "player/video_window.h"
#include "records/identity.h"
#include "records/timing_log.h"
#include "shell/shell.h"

namespace tideloom {

bool is_small(PlayerShared& shared)
{
    auto slot = shared.slot.lock();
    return slot && (*slot)->current && (*slot)->current->small;
}

void enter_small_mode(PlayerShared& shared, PlayerOwner& owner)
{
    owner.post([](MpvHandle const& mpv) { apply_osc_mode(mpv, true); });
    hide_video_window(shared);
    shared.app.focus_web_view(main_window_label);
}

void go_small(PlayerShared& shared, uint64_t instance_id, MpvHandle const& mpv)
{
    std::string key;
    {
        auto slot = shared.slot.lock();
        if (!slot || !(*slot)->current || (*slot)->current->instance_id != instance_id)
            return;
        Player& player = *(*slot)->current;
        player.small = true;
        key = player.request.key;
    }
    // mpv keeps playing; the page places the picture in its frame later.
    apply_osc_mode(mpv, true);
    install_small_bindings(mpv);
    hide_video_window(shared);
    dispatch_in_page(shared.app, closed_event_script({ key, 0, 0, false, "", true }));
    shared.app.focus_web_view(main_window_label);
}

Status expand(std::shared_ptr<PlayerShared> const& shared)
{
    std::shared_ptr<PlayerOwner> owner;
    LoadTicket ticket;
    std::string kind;
    {
        auto slot = shared->slot.lock();
        if (!slot)
            return fail("busy");
        if (!(*slot)->current) {
            slot.reset();
            timing_line("expand: no player");
            return fail("no player");
        }
        Player& player = *(*slot)->current;
        if (!player.small)
            return {};
        player.small = false;
        owner = player.owner;
        ticket = { player.instance_id, player.load_id };
        kind = player.request.kind;
    }
    owner->post([kind](MpvHandle const& mpv) {
        install_bindings(mpv, kind);
        apply_osc_mode(mpv, false);
    });
    if (auto shown = show_video_window(*shared, true); !shown) {
        // Neither small nor shown, and audible: a player nobody could end. It ends, and the page hears it.
        finish(*shared, "playback", false, Notify::Page, EndIf::of_instance(ticket.instance_id));
        return fail(shown.error());
    }
    // The player may have ended while the window was being shown; its end hid the window already, or
    // will, and the page must not hear that a gone player fills the window.
    {
        auto slot = shared->slot.lock();
        if (!slot || !(*slot)->current || (*slot)->current->instance_id != ticket.instance_id) {
            slot.reset();
            hide_video_window(*shared);
            return fail("no player");
        }
    }
    dispatch_in_page(shared->app, opened_event_script());
    return {};
}

void stop_small(PlayerShared& shared)
{
    // Decided and ended in one step: an expand can no longer come in between and be ended silently.
    finish(shared, "", false, Notify::No, EndIf::small_picture("stop_mini"));
}

}
