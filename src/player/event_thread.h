#pragma once

// The one reader of a player instance's libmpv events. It turns the end of a stream, a failure, the
// first picture and the player's own buttons (script messages) into actions and page events.

#include "base/result.h"
#include "player/player_shared.h"

#include <cstdint>
#include <memory>

namespace tideloom {

class MpvHandle;

// Starts the event thread of the instance `instance_id`. It ends on its first wake-up after the slot no
// longer holds that instance (waking at least every half second), or after mpv shut down; its reference
// to the handle goes with it. Fails with the system's text when the thread cannot be started.
Status start_event_thread(std::shared_ptr<PlayerShared> shared, uint64_t instance_id, std::shared_ptr<MpvHandle> mpv);

}
