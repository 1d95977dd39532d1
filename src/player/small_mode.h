#pragma once

// The small picture: a live channel that goes on playing in the page's video frame while the page
// shows its own interface and keeps the keyboard. The page's commands for it; the session's thread
// decides (session_commands.cpp).

#include "base/result.h"

#include <memory>

namespace tideloom {

struct PlayerShared;

// Fills the window with the small picture again: "busy", "no player", or the video window's failure (the
// player then ends with "playback" and the page hears it). The window is shown here, on the command
// lane; the session then leaves small mode and the page hears "tideloom-native-opened".
Status expand(std::shared_ptr<PlayerShared> const& shared);

// Ends a small picture without telling the page; the session does nothing when it is not small.
void stop_small(PlayerShared& shared);

}
