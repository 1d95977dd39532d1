#pragma once

// One native player instance. Every field is read and written only with PlayerShared::slot held.

#include "player/play_request.h"
#include "player/subtitle_request.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

namespace tideloom {

class MpvHandle;

struct Player {
    PlayRequest request;                              // the stream now playing, as normalised
    std::optional<SubtitleRequest> pending_subtitles; // handed over before the first picture
    std::chrono::steady_clock::time_point started;    // when the current load began
    std::shared_ptr<MpvHandle> mpv;
    uint64_t instance_id { 0 };
    uint64_t load_id { 1 };   // 1 for the first load; +1 for every later load or retry
    // mpv's playlist entry for a load, as mpv numbers them. mpv's events name the entry they are about,
    // so the end of a stream that was replaced tells itself apart from the end of the current one.
    struct Entry {
        uint64_t load_id { 0 };    // the load it belongs to; it is current only while that load is
        std::optional<int64_t> id; // absent when mpv did not tell it: then every event counts as current
        bool failed { false };     // its failure is counted and its retry waits: its end is no news
    };
    Entry entry;
    uint32_t retries { 0 };   // failures of the current stream retried so far
    bool first_picture { false };
    bool small { false };
    uint64_t media_track { 0 }; // the desktop's media controls tell the streams handed over apart by it
    // What mpv last reported for the loaded stream. mpv forgets both the moment a stream ends, which is
    // when the page needs them: the duration of a clip played to its end, the place to resume a retry.
    std::optional<double> last_position;
    std::optional<double> last_duration;
};

}
