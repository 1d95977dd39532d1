#pragma once

// The desktop's media controls (media keys of keyboards, headsets and remotes, the sound menu) while
// native playback is open. The desktop sends media keys to the media player it chooses, not to the
// focused window, so the page never sees them: they arrive here as media requests, and what the
// controls show follows the player.
//
// Every request goes the same way, in the order it came: the timer thread, then the current session's
// queue, and from there to mpv as an explicit command. Never as a key press: mpv's input queue runs key presses after
// property writes that came later, and drops them once it is full.

#include "player/media_session.h"
#include "player/player_shared.h"
#include "shell/shell.h"

#include <memory>
#include <optional>

namespace tideloom {

// Hands one request to the current session; without one nothing happens.
// - Play and Pause set mpv's pause state (mpv's PLAY and PAUSE keys both toggle: a headset that is
//   unplugged sends Pause, which must not resume a paused film); PlayPause has mpv flip its own.
// - Stop ends the player, as Back on a film does: the page hears it was not watched to its end.
// - Next and Previous step a live channel's channels, as the page's keys do. A film stays where it is:
//   mpv's NEXT key seeks 30 s, which near the end would end the film as if it had been watched.
// - Seek and SetPosition move a film within its length; SetPosition only while the track it names plays.
// - SetVolume sets mpv's volume.
void run_media_command(PlayerShared& shared, MediaRequest const& request);

// Routes the shell's media requests to the current session, in the order they come, off the UI thread
// (which never waits for mpv).
void connect_media_controls(std::shared_ptr<PlayerShared> const& shared);

}
