#include "player/small_mode.h"

#include "player/player_session.h"
#include "player/player_shared.h"
#include "player/video_window.h"
#include "records/timing_log.h"

namespace tideloom {

Status expand(std::shared_ptr<PlayerShared> const& shared)
{
    if (shared->sessions.busy())
        return fail("busy");
    auto current = shared->sessions.current();
    if (!current) {
        timing_line("expand: no player");
        return fail("no player");
    }
    auto shown = show_video_window(*shared, true, current->surface);
    if (!shown) {
        // Neither small nor shown, and audible: a player nobody could end. Out at once; the session ends
        // and the page hears it.
        (void)shared->sessions.take_out(current->session.get());
        current->session->expanded(fail(shown.error()));
        return fail(shown.error());
    }
    // The session may have ended while the window was being shown; its end hid the window already, or
    // will, and the page must not hear that a gone player fills the window.
    if (!shared->sessions.is_current(current->session.get())) {
        hide_video_window(*shared, current->surface);
        return fail("no player");
    }
    current->session->expanded({});
    return {};
}

void stop_small(PlayerShared& shared)
{
    if (auto current = shared.sessions.current())
        current->session->stop_if_small();
}

}
