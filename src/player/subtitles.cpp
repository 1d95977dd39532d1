#include "player/subtitles.h"

#include "base/text.h"
#include "base/url.h"
#include "player/libmpv.h"
#include "player/play_request.h"
#include "player/player.h"
#include "player/player_owner.h"
#include "player/subtitle_fetch.h"
#include "player/subtitle_text.h"

#include <cstdio>
#include <future>
#include <system_error>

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
    // when the file ends, before a retry or the next stream opens. Only this instance's owner thread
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

namespace {

// The stream a subtitle request belongs to: a new stream in the same player is another one, a retry's
// reload of it is not.
struct StreamTicket {
    uint64_t instance_id { 0 };
    uint64_t media_track { 0 };

    bool matches(PlayerSlot const& slot) const
    {
        return slot.current && slot.current->instance_id == instance_id && slot.current->media_track == media_track;
    }
};

// What the tracks that stay with the stream take: those added to mpv. A request still waiting for the
// first picture is not counted, as the next request replaces it.
struct SubtitleUse {
    std::size_t tracks { 0 };
    std::size_t bytes { 0 };
};

SubtitleUse use_of(Player const& player)
{
    SubtitleUse use;
    for (auto const& request : player.subtitles) {
        use.tracks += request.tracks.size();
        for (auto const& track : request.tracks)
            use.bytes += track.text.size();
    }
    return use;
}

// Keeps the tracks, in order, while they fit what the stream has left; returns how many were left out.
std::size_t keep_within_limits(SubtitleRequest& request, SubtitleUse use)
{
    std::size_t kept = 0;
    for (auto const& track : request.tracks) {
        if (use.tracks == max_stream_subtitle_tracks || track.text.size() > max_stream_subtitle_bytes - use.bytes)
            break;
        ++use.tracks;
        use.bytes += track.text.size();
        ++kept;
    }
    std::size_t left_out = request.tracks.size() - kept;
    request.tracks.resize(kept);
    return left_out;
}

// The fetched tracks go to the player whose stream asked for them, as far as the stream's limits allow:
// added now when pictures flow, otherwise kept (only the latest request) for its first picture. Returns
// how many tracks the limits left out.
std::size_t deliver_subtitles(PlayerShared& shared, StreamTicket ticket, SubtitleRequest request)
{
    std::shared_ptr<PlayerOwner> owner;
    uint64_t load_id = 0;
    std::size_t left_out = 0;
    {
        auto slot = shared.slot.lock();
        if (!slot || !ticket.matches(**slot))
            return 0;
        Player& player = *(*slot)->current;
        left_out = keep_within_limits(request, use_of(player));
        if (request.tracks.empty())
            return left_out;
        // Either added now or waiting, never both: the first-picture step takes the waiting request under
        // the same lock.
        if (!player.first_picture) {
            player.pending_subtitles = std::move(request);
            return left_out;
        }
        player.subtitles.push_back(request);
        // While a retry waits, the reload adds them with the others at its first picture.
        if (player.entry.failed)
            return left_out;
        player.subtitles_load = player.load_id;
        owner = player.owner;
        load_id = player.load_id;
    }
    // Added by the owner, unless a newer request replaced the stream by then; a retry's reload adds them
    // again at its first picture.
    owner->post([&shared, request = std::move(request), instance_id = ticket.instance_id, load_id](MpvHandle const& mpv) {
        {
            auto slot = shared.slot.lock();
            if (!slot || !(*slot)->current || (*slot)->current->instance_id != instance_id || (*slot)->current->load_id != load_id)
                return;
        }
        add_subtitle_tracks(mpv, request);
    });
    return left_out;
}

// On a thread of its own, or on the waiting thread itself when none can be started.
std::future<Result<std::string>> fetch_in_background(SubtitleFetch const& fetch, std::string const& url,
    std::function<bool()> const& cancelled)
{
    try {
        return std::async(std::launch::async, fetch, url, cancelled);
    } catch (std::system_error const&) {
        return std::async(std::launch::deferred, fetch, url, cancelled);
    }
}

}

void hand_subtitles_to_player(PlayerShared& shared, SubtitleRequest request)
{
    StreamTicket ticket;
    {
        auto slot = shared.slot.lock();
        if (!slot || !(*slot)->current)
            return;
        ticket = { (*slot)->current->instance_id, (*slot)->current->media_track };
    }
    // The fetch lane is a member of `shared` and stops before it goes, so the reference outlives the work.
    shared.subtitle_fetches.submit([&shared, ticket, request = std::move(request)]() mutable {
        // Given up as soon as the stream is replaced or ended, the program closes, or the player's gone.
        auto cancelled = [&shared, ticket] {
            if (shared.closing.load())
                return true;
            auto slot = shared.slot.lock();
            return !slot || !ticket.matches(**slot);
        };
        // Tracks past what the stream has left are not even fetched.
        std::size_t left_out = 0;
        {
            auto slot = shared.slot.lock();
            if (!slot || !ticket.matches(**slot))
                return;
            SubtitleUse use = use_of(*(*slot)->current);
            std::size_t room = use.tracks < max_stream_subtitle_tracks && use.bytes < max_stream_subtitle_bytes
                ? max_stream_subtitle_tracks - use.tracks
                : 0;
            if (request.tracks.size() > room) {
                left_out = request.tracks.size() - room;
                request.tracks.resize(room);
            }
        }
        // All tracks at once: the slowest server, not the sum of them, decides when they come.
        std::vector<std::future<Result<std::string>>> texts;
        for (auto const& track : request.tracks)
            texts.push_back(fetch_in_background(shared.fetch_subtitle, track.url, cancelled));
        SubtitleRequest fetched { {}, request.automatic };
        std::size_t unfetched = 0;
        std::size_t not_subtitles = 0;
        for (std::size_t i = 0; i < request.tracks.size(); ++i) {
            auto body = texts[i].get();
            if (!body) {
                ++unfetched;
                continue;
            }
            auto text = read_subtitle_text(*body);
            if (!text) {
                ++not_subtitles;
                continue;
            }
            request.tracks[i].text = std::move(text->text);
            request.tracks[i].format = text->format;
            fetched.tracks.push_back(std::move(request.tracks[i]));
        }
        if (cancelled())
            return;
        std::size_t const asked = request.tracks.size() + left_out;
        // A track the server refused leaves the selection to the first one that came.
        if (!fetched.tracks.empty())
            left_out += deliver_subtitles(shared, ticket, std::move(fetched));
        // Says how many were lost and why, never from where (a failure's text may name the server).
        if (unfetched)
            std::fprintf(stderr, "TideLoom: subtitles: %zu of %zu tracks could not be fetched\n", unfetched, asked);
        if (not_subtitles)
            std::fprintf(stderr, "TideLoom: subtitles: %zu of %zu tracks are not WebVTT, SubRip or ASS text\n", not_subtitles, asked);
        if (left_out)
            std::fprintf(stderr, "TideLoom: subtitles: %zu of %zu tracks left out: a stream takes at most %zu tracks and %zu MiB of them\n",
                left_out, asked, max_stream_subtitle_tracks, max_stream_subtitle_bytes / (1024 * 1024));
    });
}

}
