#include "player/subtitles.h"

#include "base/text.h"
#include "base/url.h"
#include "player/libmpv.h"
#include "player/play_request.h"
#include "player/subtitle_fetch.h"
#include "player/subtitle_text.h"

namespace tideloom {

namespace {

constexpr std::size_t max_tracks = 20;

void read_track(RecordReader& reader, SubtitleTrack& track)
{
    reader.string("url", track.url, Presence::Required);
    reader.string("language", track.language);
    reader.string("label", track.label);
}

// Without a label mpv would name the track after its source, which is now the file's text: the file's
// name from its address stands in, as mpv showed it when it fetched the file itself.
std::string track_title(SubtitleTrack const& track)
{
    if (!track.label.empty())
        return track.label;
    auto url = Url::parse(track.url);
    if (!url)
        return {};
    std::string path = url->pathname();
    return clean_text(replace_invalid_utf8(percent_decode(path.substr(path.rfind('/') + 1))));
}

int set_property_status(MpvHandle const& mpv, std::string_view name, std::string_view value)
{
    return mpv.api().set_property_string(mpv.raw(), to_c_text(name).c_str(), to_c_text(value).c_str());
}

}

Result<SubtitleRequest> read_subtitle_request(JsonValue value)
{
    return read_record<SubtitleRequest>(value, [](RecordReader& reader, SubtitleRequest& request) {
        reader.records("tracks", request.tracks, read_track);
        reader.boolean("automatic", request.automatic);
    });
}

SubtitleRequest filter_subtitles(SubtitleRequest request, std::string_view player_origin)
{
    std::vector<SubtitleTrack> kept;
    for (auto& track : request.tracks) {
        if (kept.size() == max_tracks)
            break;
        auto url = Url::parse(track.url);
        if (!url || url->origin() != player_origin)
            continue;
        // The address fetched is the one just checked, never the page's text read again elsewhere.
        track.url = url->href();
        track.language = clean_text(track.language);
        track.label = clean_text(track.label);
        kept.push_back(std::move(track));
    }
    request.tracks = std::move(kept);
    return request;
}

void add_subtitle_tracks(MpvHandle const& mpv, SubtitleRequest const& request)
{
    // Left to probe, mpv would read a file that names other files or addresses (its edit lists,
    // playlists) as such and open them. The subtitle demuxer is libavformat's, and libavformat's format
    // is pinned to the one the text was read as. The format is mpv's only one, shared with the stream,
    // so it is set for the current file alone: the stream is open already, and mpv puts the option back
    // when the file ends, before a retry or the next stream opens. Only this instance's session thread
    // calls its mpv, so nothing else is added in between.
    if (set_property_status(mpv, "sub-demuxer", "lavf") < 0)
        return;
    bool first = true;
    for (auto const& track : request.tracks) {
        if (set_property_status(mpv, "file-local-options/demuxer-lavf-format", lavf_format(track.format)) < 0)
            continue;
        char const* flag = first && request.automatic ? "select" : "auto";
        command(mpv, { "sub-add", subtitle_memory_source(track.text), flag, track_title(track), track.language });
        first = false;
    }
}

}
