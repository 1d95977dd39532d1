/*
 * Routes media commands from the desktop to the current player. The shell's handler re-queues each
 * command on the timer thread, where run_media_command either writes mpv's pause property or
 * passes a key name to native_key. Both paths hold the slot lock just long enough to pick the
 * owner, whose queue then makes the mpv call.
 */
#include "player/media_controls.h"

#include "base/timers.h"
#include "player/libmpv.h"
#include "player/native_key.h"
#include "player/play_request.h"
#include "player/player.h"
#include "player/player_owner.h"

#include <atomic>
#include <chrono>

namespace tideloom {

std::string_view native_key_for(MediaCommand command)
{
    switch (command) {
    case MediaCommand::PlayPause:
        return "PLAYPAUSE";
    case MediaCommand::Play:
        return "PLAY";
    case MediaCommand::Pause:
        return "PAUSE";
    case MediaCommand::Stop:
        return "STOP";
    case MediaCommand::Next:
        return "NEXT";
    case MediaCommand::Previous:
        return "PREV";
    }
    // A value that no case names falls back to the toggle key, so every result is a name
    // is_native_key accepts.
    return "PLAYPAUSE";
}

void run_media_command(PlayerShared& shared, MediaCommand command)
{
    if (command == MediaCommand::Play || command == MediaCommand::Pause) {
        std::shared_ptr<PlayerOwner> owner;
        {
            auto slot = shared.slot.lock();
            if (!slot || !(*slot)->current)
                return;
            // The copied pointer keeps the owner alive once the lock is released, so posting
            // happens outside the slot.
            owner = (*slot)->current->owner;
        }
        // The state itself, not a toggling key: a burst of Play leaves the film playing whatever mpv
        // reported last.
        bool pause = command == MediaCommand::Pause;
        owner->post([pause](MpvHandle const& mpv) { set_property_text(mpv, "pause", pause ? "yes" : "no"); });
        return;
    }
    (void)native_key(shared, native_key_for(command));
}

MediaSession media_session(Player const& player, bool paused)
{
    return { player.media_track, media_title(player.request), paused };
}

uint64_t next_media_track()
{
    static std::atomic<uint64_t> counter { 0 };
    // fetch_add returns the old value: the first call gives 1, the next 2, and concurrent callers
    // never share a number.
    return counter.fetch_add(1) + 1;
}

void connect_media_controls(std::shared_ptr<PlayerShared> const& shared)
{
    // Held weakly so the stored handler does not prolong the shared state's life; later commands
    // are dropped.
    std::weak_ptr<PlayerShared> weak = shared;
    shared->app.set_media_command_handler([weak](MediaCommand command) {
        auto player = weak.lock();
        if (!player)
            return;
        // The timer thread runs tasks that are due at once in the order they came, like key presses.
        player->timers.after(std::chrono::milliseconds(0), [player, command] { run_media_command(*player, command); });
    });
}

}
