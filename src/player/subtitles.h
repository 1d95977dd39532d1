#pragma once

// Subtitle tracks from the page: read, kept to the player's own origin, and handed to mpv as external
// tracks — at once when pictures already flow, otherwise at the first picture.

#include "base/json_reader.h"
#include "base/result.h"
#include "player/subtitle_request.h"

#include <string_view>

namespace tideloom {

class MpvHandle;
struct PlayerShared;

// Object or array form; a track without `url`, a duplicate or wrongly typed field is an error.
Result<SubtitleRequest> read_subtitle_request(JsonValue value);

// Keeps the first 20 tracks whose url has the player's origin, with language and label cleaned.
SubtitleRequest filter_subtitles(SubtitleRequest request, std::string_view player_origin);

// "sub-add" for each track, in order; the first is selected when `automatic` is on.
void add_subtitle_tracks(MpvHandle const& mpv, SubtitleRequest const& request);

// Adds the tracks to the current player now, or keeps them (only the latest request) for its first picture.
void hand_subtitles_to_player(PlayerShared& shared, SubtitleRequest request);

}
