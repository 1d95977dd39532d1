#pragma once

// What a fetched subtitle file must be before mpv sees it: WebVTT, SubRip or ASS/SSA text, in UTF-8
// (with or without its byte order mark) or UTF-16 with its mark. mpv would otherwise probe the bytes as
// any format it knows, some of which name other files and addresses to open (playlists, its own edit
// lists) or decode for a long time into much memory (binary formats). The body comes from a server, so
// this is a reader of outside input.

#include <optional>
#include <string>
#include <string_view>

namespace tideloom {

enum class SubtitleFormat { WebVtt, SubRip, Ass };

struct SubtitleText {
    SubtitleFormat format;
    std::string text; // UTF-8 without a byte order mark
};

// The body as UTF-8 text with its format, or nothing when it is not one of the three: not UTF-8 or
// UTF-16 with its mark, a NUL or another control character than tab, line feed, form feed and carriage
// return, or a start that is not the format's own (WebVTT: "WEBVTT" at the very start, then a space, a
// tab, a line break or the end; ASS/SSA: a first line "[Script Info]"; SubRip: a first cue's number and
// timing line, or its timing line alone, after any blank lines).
std::optional<SubtitleText> read_subtitle_text(std::string_view body);

// libavformat's demuxer for the format, which mpv is told to use for the file and nothing else.
std::string_view lavf_format(SubtitleFormat format);

}
