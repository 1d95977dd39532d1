#pragma once

// Subtitle tracks from the page: read, kept to the player's own origin, fetched by the program, and
// handed to mpv from memory as external tracks — at once when pictures already flow, otherwise at the
// first picture.

#include "base/json_reader.h"
#include "base/result.h"
#include "player/subtitle_request.h"

#include <cstddef>
#include <string_view>

namespace tideloom {

// What one stream may take, across all the page's requests for it; later tracks are left out.
constexpr std::size_t max_stream_subtitle_tracks = 20;
constexpr std::size_t max_stream_subtitle_bytes = 16 * 1024 * 1024;

class MpvHandle;
struct PlayerShared;

// Object or array form; a track without `url`, a duplicate or wrongly typed field is an error.
Result<SubtitleRequest> read_subtitle_request(JsonValue value);

// Keeps the first 20 tracks whose url has the player's origin, with language and label cleaned; each
// kept url is the URL parser's serialisation of what was checked, the address that is then fetched.
SubtitleRequest filter_subtitles(SubtitleRequest request, std::string_view player_origin);

// "sub-add" of each fetched track's text, in order; the first is selected when `automatic` is on. mpv
// reads each with the subtitle demuxer of its format and no other: a track mpv cannot be told that
// for is not added.
void add_subtitle_tracks(MpvHandle const& mpv, SubtitleRequest const& request);

// Fetches the tracks for the stream that plays now (one request after another, on a thread of their
// own), then adds them to its player, or keeps them (only the latest request) for its first picture.
// A track that cannot be fetched, that is not subtitle text (subtitle_text.h) or that does not fit the
// stream's limits is left out, with one line on standard error that never names an address; a new
// stream or the player's end cancels the fetch.
void hand_subtitles_to_player(PlayerShared& shared, SubtitleRequest request);

}
