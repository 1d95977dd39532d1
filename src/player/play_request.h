#pragma once

// What the page hands to native playback, and how it is made safe to use.

#include "base/json_reader.h"
#include "base/result.h"

#include <string>
#include <string_view>

namespace tideloom {

// What the page says a stream is; its name ("live", "replay", "movies", "episode") is the page's text
// for it and appears only where the page or the timing log reads it.
enum class StreamKind { Live, Replay, Movies, Episode };
std::string_view kind_name(StreamKind kind);

struct PlayRequest {
    std::string url;        // http or https with a host, in the URL parser's serialisation
    std::string mime;
    std::string kind_text;  // the page's own text, as read; normalise_request makes `kind` of it
    StreamKind kind { StreamKind::Movies };
    std::string title;
    std::string subtitle;
    std::string key;        // the page's identifier of the item, given back in the closed event
    double position { 0 };  // seconds; never negative or non-finite once normalised
    // Read and checked with the rest of the request, so a page that sends them wrongly typed hears of it,
    // but the native player has no use for them: mpv shows the stream's own first picture, not a poster;
    // the page's clock reading of `position` adds nothing to it; and every play replaces what plays (a
    // zap included), so neither flag changes what happens.
    std::string poster;
    double position_at { 0 };
    bool zap { false };
    bool replace { false };
    bool mini { false };       // a live channel goes small on Back
    bool start_mini { false }; // ... and starts small

    bool is_live() const { return kind == StreamKind::Live; }
    // A live channel with both mini flags starts (and, when its player is reused, goes) small.
    bool starts_small() const { return is_live() && mini && start_mini; }
};

// Reads the record (object or array in field order); a duplicate, wrongly typed field is an error.
Result<PlayRequest> read_play_request(JsonValue value);

// Checks and cleans a request: "unsupported media link" unless the trimmed url parses as http(s) with a
// non-empty host. An unknown kind text counts as "movies", texts are cleaned, a bad position becomes 0.
Result<PlayRequest> normalise_request(PlayRequest request);

// Removes U+0000..U+001F and U+007F..U+009F and keeps the first 300 characters.
std::string clean_text(std::string_view text);

// What mpv shows as the media title: "title · subtitle", or whichever of the two is there.
std::string media_title(PlayRequest const& request);

}
