#pragma once

// The warm player: a session made ready before any page asks (mpv created, its options set,
// initialised, its common keys installed, its video output on the hidden video surface), so that the
// first picture of the next play needs only the stream. One at a time, on the video surface that no
// player uses; a play takes it, and the first picture of a full-window stream or a player's end makes
// the next. TIDELOOM_WARM_PLAYER=0 keeps none.

#include <memory>

namespace tideloom {

struct PlayerShared;

// Makes the spare on the calling thread once libmpv is loaded (it waits for the UI thread once, with
// the usual limit). Does nothing when one is ready or being made, something plays, or warm players are
// switched off.
void prepare_spare_player(std::shared_ptr<PlayerShared> const& shared);

// Memory is short: the spare goes (one being made goes when it is ready), and the next one is made
// only at the next player's end.
void drop_spare_player(PlayerShared& shared);

}
