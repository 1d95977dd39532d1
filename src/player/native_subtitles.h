#pragma once

// The page's subtitle tracks for the stream that plays: the command's side.

#include "player/subtitle_request.h"

namespace tideloom {

struct PlayerShared;

// Fetches the tracks for the stream that plays now (one request after another, on a thread of their
// own), then adds them to its session, or keeps them (only the latest request) for its first picture.
// A track that cannot be fetched, that is not subtitle text (subtitle_text.h) or that does not fit the
// stream's limits is left out, with one line on standard error that never names an address; a new
// stream or the player's end cancels the fetch.
void hand_subtitles_to_player(PlayerShared& shared, SubtitleRequest request);

}
