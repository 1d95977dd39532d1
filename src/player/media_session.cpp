/*
 * Turns a session's state into what the desktop's media controls show, and turns their requests
 * back into player values: a seek into a target in seconds, a volume into mpv's scale. The
 * controls' side counts in whole microseconds and the player's side in seconds, so each crossing
 * scales by 1e6. Apart from the process-wide track counter, nothing here keeps state between
 * calls.
 */
#include "player/media_session.h"

#include "player/play_request.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace tideloom {

namespace {

int64_t microseconds_of(double seconds)
{
    // Clamping before the conversion caps the result at 1e18, which still fits a signed 64-bit
    // integer.
    return static_cast<int64_t>(std::llround(std::clamp(seconds, 0.0, 1e12) * 1e6));
}

}

std::optional<double> seek_target(MediaRequest const& request, std::optional<double> position, std::optional<double> duration)
{
    if (!duration || *duration <= 0)
        return std::nullopt;
    double target = 0;
    if (request.command == MediaCommand::Seek) {
        if (!position)
            return std::nullopt;
        target = std::max(0.0, *position + static_cast<double>(request.microseconds) / 1e6);
        // The exact end is refused here but allowed for SetPosition: at 90 s of 100, a Seek of +10
        // s gives none, while SetPosition to 100 s gives 100.
        if (target >= *duration)
            return std::nullopt;
    } else if (request.command == MediaCommand::SetPosition) {
        target = static_cast<double>(request.microseconds) / 1e6;
        if (request.microseconds < 0 || target > *duration)
            return std::nullopt;
    } else {
        return std::nullopt;
    }
    return target;
}

std::optional<double> mpv_volume(double desktop_volume)
{
    if (!std::isfinite(desktop_volume))
        return std::nullopt;
    return std::clamp(desktop_volume, 0.0, 1e3) * 100;
}

MediaSession media_session(SessionState const& state, bool paused)
{
    MediaSession session;
    session.track = state.media_track;
    session.title = media_title(state.request);
    session.paused = paused;
    bool live = state.request.is_live();
    if (!live && state.last_duration && *state.last_duration > 0)
        session.length_us = microseconds_of(*state.last_duration);
    // A live stream gets no length above, so it can't be seeked even when mpv reports a duration.
    session.can_seek = session.length_us.has_value();
    session.can_step = live;
    session.position_us = microseconds_of(state.reported_position.value_or(0));
    session.reported_at = state.reported_at;
    session.volume = state.volume;
    session.seeks = state.seeks;
    return session;
}

uint64_t next_media_track()
{
    static std::atomic<uint64_t> counter { 0 };
    // fetch_add returns the value before the addition, so the first track is 1.
    return counter.fetch_add(1) + 1;
}

}
