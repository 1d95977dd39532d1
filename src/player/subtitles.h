#pragma once

// Subtitle tracks from the page: read, kept to the player's own origin, and handed to mpv from memory
// as external tracks. The session fetches them and adds them (native_subtitles.h).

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

// Object or array form; a track without `url`, a duplicate or wrongly typed field is an error.
Result<SubtitleRequest> read_subtitle_request(JsonValue value);

// Keeps the first 20 tracks whose url has the player's origin, with language and label cleaned; each
// kept url is the URL parser's serialisation of what was checked, the address that is then fetched.
SubtitleRequest filter_subtitles(SubtitleRequest request, std::string_view player_origin);

// "sub-add" of each fetched track's text, in order; the first is selected when `automatic` is on. mpv
// reads each with the subtitle demuxer of its format and no other: a track mpv cannot be told that
// for is not added.
void add_subtitle_tracks(MpvHandle const& mpv, SubtitleRequest const& request);


}
