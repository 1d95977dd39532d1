#include "player/small_mode.h"

#include "player/player.h"
#include "player/player_shared.h"
#include "player/timing_log.h"

namespace tideloom {

bool is_small(PlayerShared& shared)
{
    auto slot = shared.slot.lock();
    return slot && (*slot)->current && (*slot)->current->small;
}

Status expand(PlayerShared& shared)
{
    {
        auto slot = shared.slot.lock();
        if (!slot)
            return fail("busy");
        if (!(*slot)->current) {
            timing_line("expand: no player");
            return fail("no player");
        }
        if (!(*slot)->current->small)
            return {};
    }
    // FIXME: leaving small mode needs the mpv instance and the video window, which native playback brings.
    return fail("no player");
}

void stop_small(PlayerShared& shared)
{
    if (!is_small(shared))
        return;
    timing_line("stop_mini");
    // FIXME: ending the instance (finish without notifying the page) comes with native playback.
}

}
