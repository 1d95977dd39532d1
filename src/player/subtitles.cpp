#include "player/subtitles.h"

#include "base/url.h"
#include "player/libmpv.h"
#include "player/play_request.h"
#include "player/player.h"
#include "player/player_owner.h"

namespace tideloom {

namespace {

constexpr std::size_t max_tracks = 20;

void read_track(RecordReader& reader, SubtitleTrack& track)
{
    reader.string("url", track.url, Presence::Required);
    reader.string("language", track.language);
    reader.string("label", track.label);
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
        command(mpv, { "sub-add", track.url, flag, track.label, track.language });
    }
}

void hand_subtitles_to_player(PlayerShared& shared, SubtitleRequest request)
{
    std::shared_ptr<PlayerOwner> owner;
    uint64_t instance_id = 0;
    uint64_t load_id = 0;
    {
        auto slot = shared.slot.lock();
        if (!slot || !(*slot)->current)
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
        instance_id = player.instance_id;
        load_id = player.load_id;
    }
    // Added by the owner, unless a newer request replaced the stream by then; a retry's reload adds them
    // again at its first picture.
    owner->post([&shared, request = std::move(request), instance_id, load_id](MpvHandle const& mpv) {
        {
            auto slot = shared.slot.lock();
            if (!slot || !(*slot)->current || (*slot)->current->instance_id != instance_id || (*slot)->current->load_id != load_id)
                return;
        }
        add_subtitle_tracks(mpv, request);
    });
}

}
