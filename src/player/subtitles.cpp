#include "player/subtitles.h"

#include "base/text.h"
#include "base/url.h"
#include "player/libmpv.h"
#include "player/play_request.h"
#include "player/player.h"
#include "player/player_owner.h"
#include "player/subtitle_fetch.h"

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
    for (std::size_t i = 0; i < request.tracks.size(); ++i) {
        auto const& track = request.tracks[i];
        char const* flag = i == 0 && request.automatic ? "select" : "auto";
        command(mpv, { "sub-add", subtitle_memory_source(track.text), flag, track_title(track), track.language });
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

// The fetched tracks go to the player whose stream asked for them: added now when pictures flow,
// otherwise kept (only the latest request) for its first picture.
void deliver_subtitles(PlayerShared& shared, StreamTicket ticket, SubtitleRequest request)
{
    std::shared_ptr<PlayerOwner> owner;
    uint64_t load_id = 0;
    {
        auto slot = shared.slot.lock();
        if (!slot || !ticket.matches(**slot))
            return;
        Player& player = *(*slot)->current;
        // Either added now or waiting, never both: the first-picture step takes the waiting request under
        // the same lock.
        if (!player.first_picture) {
            player.pending_subtitles = std::move(request);
            return;
        }
        player.subtitles.push_back(request);
        // While a retry waits, the reload adds them with the others at its first picture.
        if (player.entry.failed)
            return;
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
        // All tracks at once: the slowest server, not the sum of them, decides when they come.
        std::vector<std::future<Result<std::string>>> texts;
        for (auto const& track : request.tracks)
            texts.push_back(fetch_in_background(shared.fetch_subtitle, track.url, cancelled));
        SubtitleRequest fetched { {}, request.automatic };
        for (std::size_t i = 0; i < request.tracks.size(); ++i) {
            auto text = texts[i].get();
            if (!text)
                continue;
            request.tracks[i].text = std::move(text).value();
            fetched.tracks.push_back(std::move(request.tracks[i]));
        }
        if (cancelled())
            return;
        // Says how many were lost, never from where (a failure's text may name the server).
        if (std::size_t lost = request.tracks.size() - fetched.tracks.size())
            std::fprintf(stderr, "TideLoom: subtitles: %zu of %zu tracks could not be fetched\n", lost, request.tracks.size());
        // A track the server refused leaves the selection to the first one that came.
        if (!fetched.tracks.empty())
            deliver_subtitles(shared, ticket, std::move(fetched));
    });
}

}
