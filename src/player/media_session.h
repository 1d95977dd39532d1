#pragma once

// What the desktop's media controls show of a session's stream, and the arithmetic of their requests.

#include "player/session_state.h"
#include "shell/shell.h"

#include <cstdint>
#include <optional>

namespace tideloom {

// Where a film goes for a Seek (from `position`, by the request's microseconds; before the start is
// the start) or a SetPosition, in seconds. None where it stays: past the end (a Seek there counts as
// Next, which a film ignores), a SetPosition before the start, and a film whose length or position
// mpv does not know.
std::optional<double> seek_target(MediaRequest const& request, std::optional<double> position,
    std::optional<double> duration);

// mpv's volume for the desktop's (1.0 is 100; below 0 is 0; mpv itself keeps to its maximum), none for
// a value that is not a number.
std::optional<double> mpv_volume(double desktop_volume);

// What the controls show for a session's stream, given mpv's pause state.
MediaSession media_session(SessionState const& state, bool paused);

// A new track number for a stream handed over; desktop controls tell streams apart by it.
uint64_t next_media_track();

}
