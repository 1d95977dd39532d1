#pragma once

// The small picture: a live channel that goes on playing in the page's video frame.

#include "base/result.h"

namespace tideloom {

struct PlayerShared;

// True when a player exists and is small; false when there is none or the lock is poisoned.
bool is_small(PlayerShared& shared);

// Fills the window with the small picture again.
Status expand(PlayerShared& shared);

// Ends a small picture without telling the page; does nothing when the player is not small.
void stop_small(PlayerShared& shared);

}
