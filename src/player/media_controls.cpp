#include "player/media_controls.h"

#include "base/timers.h"
#include "player/end_playback.h"
#include "player/player_session.h"

#include <chrono>

namespace tideloom {

void run_media_command(PlayerShared& shared, MediaRequest const& request)
{
    auto current = shared.sessions.current();
    if (!current)
        return;
    // Applied by the session after the work queued before: Stop ends it and the page hears of it.
    current->session->media_command(request);
}

void connect_media_controls(std::shared_ptr<PlayerShared> const& shared)
{
    std::weak_ptr<PlayerShared> weak = shared;
    shared->app.set_media_command_handler([weak](MediaRequest const& request) {
        auto player = weak.lock();
        if (!player)
            return;
        // The timer thread runs tasks that are due at once in the order they came.
        player->timers.after(std::chrono::milliseconds(0), [player, request] { run_media_command(*player, request); });
    });
}

}
