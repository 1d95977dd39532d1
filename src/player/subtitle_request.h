#pragma once

// Subtitle tracks the page hands over for the stream that plays natively.

#include "base/json_reader.h"
#include "base/result.h"

#include <string>
#include <vector>

namespace tideloom {

struct SubtitleTrack {
    std::string url;
    std::string language;
    std::string label;
    std::string text {}; // the file itself, once the program has fetched it
};

struct SubtitleRequest {
    std::vector<SubtitleTrack> tracks;
    bool automatic { false }; // subtitles are on: the first track is shown at once
};

}
