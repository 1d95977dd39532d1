#include "player/native_subtitles.h"

#include "player/player_session.h"
#include "player/player_shared.h"

namespace tideloom {

void hand_subtitles_to_player(PlayerShared& shared, SubtitleRequest request)
{
    // The session sends them to the fetch lane in the order they came, and takes the fetched tracks back.
    // The session with the latest request: during a zap, the channel opening under the picture.
    if (auto latest = shared.sessions.latest())
        latest->session->fetch_subtitles(std::move(request));
}

}
