/*
 * Passes the making of a spare on to the session class; a drop takes it out of the registry first
 * and quits it outside the registry's lock.
 */
#include "player/spare_player.h"

#include "player/player_session.h"
#include "player/player_shared.h"
#include "records/timing_log.h"

namespace tideloom {

void prepare_spare_player(std::shared_ptr<PlayerShared> const& shared) { PlayerSession::prepare_spare(shared); }

void drop_spare_player(PlayerShared& shared)
{
    if (auto spare = shared.sessions.drop_spare()) {
        spare->quit();
        timing_line("native_spare dropped: memory is short");
    }
}

}
