#pragma once

// Subtitle files fetched by the program itself, not by mpv: mpv's "sub-add" of an address downloads
// inside the command, for as long as the server takes, and would follow redirects anywhere. Here the
// file comes over libcurl with certificates checked, redirects only within the address's own origin,
// time limits of its own and a size limit; mpv then reads it from memory.

#include "base/result.h"
#include "player/player_network.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

namespace tideloom {

struct SubtitleFetchSettings {
    // A film's subtitles in SRT or WebVTT take 50 to 300 KiB; styled ASS files with karaoke effects run
    // to a few MiB. Anything larger is no subtitle file and is refused rather than held in memory.
    std::size_t size_limit { 4 * 1024 * 1024 };
    std::chrono::seconds connect_timeout { 10 };
    std::chrono::seconds read_timeout { 15 };  // as mpv waited for the stream (network-timeout)
    std::chrono::seconds total_timeout { 30 }; // a server that trickles is given up as well
    std::string ca_file { system_ca_file };    // as mpv checks the streams
};

// Fetches one file's text. `cancelled` is asked at least once a second; when it says yes the fetch
// ends at once. The failure text never holds the address.
using SubtitleFetch = std::function<Result<std::string>(std::string const& url, std::function<bool()> const& cancelled)>;

// The fetch over HTTP(S) with `settings`.
SubtitleFetch http_subtitle_fetch(SubtitleFetchSettings settings);

// How mpv reads a fetched file from memory: "memory://" and the text, or "hex://" and the bytes in hex
// when the text holds a NUL byte (UTF-16 files), which a command's argument cannot carry.
std::string subtitle_memory_source(std::string const& text);

}
