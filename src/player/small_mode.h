#pragma once

// The small picture: a live channel that goes on playing in the page's video frame while the page
// shows its own interface and keeps the keyboard.

#include "base/result.h"

#include <cstdint>
#include <memory>

namespace tideloom {

class MpvHandle;
class PlayerOwner;
struct PlayerShared;

// True when a player exists and is small; false when there is none or the lock is poisoned.
bool is_small(PlayerShared& shared);

// The controller and window side of becoming small: small-picture controller settings, the video
// window hidden until the page places it, the keyboard back to the page.
void enter_small_mode(PlayerShared& shared, PlayerOwner& owner);

// Back on a live channel that may go small: the player of `instance_id` becomes small, and the page
// hears "tideloom-native-closed" with `mini` true. Runs on that player's owner thread, which hands its mpv.
void go_small(PlayerShared& shared, uint64_t instance_id, MpvHandle const& mpv);

// Fills the window with the small picture again: "busy", "no player", or the video window's failure (the
// player then ends with "playback" and the page hears it).
Status expand(std::shared_ptr<PlayerShared> const& shared);

// Ends a small picture without telling the page; does nothing when the player is not small. Decides and
// ends in one step.
void stop_small(PlayerShared& shared);

}
