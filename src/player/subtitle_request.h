#pragma once

// Subtitle tracks the page hands over for the stream that plays natively.

#include "base/json_reader.h"
#include "base/result.h"
#include "player/subtitle_text.h"

#include <string>
#include <vector>

namespace tideloom {

struct SubtitleTrack {
    std::string url;
    std::string language;
    std::string label;
    std::string text {}; // the file itself as UTF-8, once the program has fetched and read it
    SubtitleFormat format { SubtitleFormat::WebVtt }; // ... and what it was read as
};

struct SubtitleRequest {
    std::vector<SubtitleTrack> tracks;
    bool automatic { false }; // subtitles are on: the first track is shown at once
};

}
