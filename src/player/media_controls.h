#pragma once

// The desktop's media controls (media keys of keyboards, headsets and remotes, the sound menu) while
// native playback is open. The desktop sends media keys to the media player it chooses, not to the
// focused window, so the page never sees them: they arrive here as media commands and go to the player
// as the same native keys the page would send. What the controls show follows the player.

#include "player/player_shared.h"
#include "shell/shell.h"

#include <memory>
#include <string_view>

namespace tideloom {

// The native key a media command presses: the page's media keys press the same ones, so the player's
// bindings treat both alike (a live channel zaps with NEXT and PREV, a film seeks).
std::string_view native_key_for(MediaCommand command);

// Presses the command's key in the current player; without a player nothing happens. Play and Pause set
// mpv's pause state instead: mpv's PLAY and PAUSE keys both toggle (a headset that is unplugged sends
// Pause, which must not resume a paused film).
void run_media_command(PlayerShared& shared, MediaCommand command);

// What the controls show for `player` (with `slot` held), given mpv's pause state.
MediaSession media_session(Player const& player, bool paused);

// A new track number for a stream handed over; desktop controls tell streams apart by it.
uint64_t next_media_track();

// Routes the shell's media commands to the player, in the order they come, off the UI thread (which
// never waits for mpv).
void connect_media_controls(std::shared_ptr<PlayerShared> const& shared);

}
