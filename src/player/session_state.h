#pragma once

// What one player session knows about the stream it plays: what the page asked for and what the
// player decided so far. Only the session's own thread (player_session.h) reads or writes it; other
// threads post work to that thread, and tests read a copy taken there.

#include "player/play_request.h"
#include "player/subtitle_request.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace tideloom {

struct SessionState {
    PlayRequest request;                              // the stream now playing, as normalised
    std::optional<SubtitleRequest> pending_subtitles; // handed over before the first picture
    // Every subtitle request added to mpv for this stream, in order. mpv drops external tracks when a
    // retry reloads the stream, so they are added again at the reload's first picture.
    std::vector<SubtitleRequest> subtitles;
    uint64_t subtitles_load { 0 };                    // the load whose mpv entry holds them
    std::chrono::steady_clock::time_point started;    // when the current load began
    uint64_t instance_id { 0 };
    uint64_t document { 0 };  // the page's document that handed the stream over: its end is told there only
    uint64_t load_id { 0 };   // 1 for the first load; +1 for every later load or retry; 0 before any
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
    // Pictures flowed since the last failure; the budget is refilled only when the stream also got
    // further than where it failed last, so a stream that breaks at the same place is not retried for ever.
    bool pictures_since_failure { false };
    std::optional<double> failed_at; // the position of the last counted failure
    bool small { false };
    bool zap { false };         // the request opened under another channel's picture
    bool paused { false };      // as mpv last reported it
    uint64_t media_track { 0 }; // the desktop's media controls tell the streams handed over apart by it
    // What else the desktop's media controls show, as the session last heard it from mpv: where the stream
    // was (seconds, not cut down) and when, the volume (mpv's 100 as 1.0), and how often the position
    // jumped (a seek, a retry's resume), so that the desktop hears of each jump. Nothing reported (and
    // the clock's epoch) until the stream's first picture.
    std::optional<double> reported_position;
    std::chrono::steady_clock::time_point reported_at {};
    double volume { 1.0 };
    uint64_t seeks { 0 };
    // What mpv last reported for the loaded stream. mpv forgets both the moment a stream ends, which is
    // when the page needs them: the duration of a clip played to its end, the place to resume a retry.
    std::optional<double> last_position;
    std::optional<double> last_duration;
};

}
