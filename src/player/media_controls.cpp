#include "player/media_controls.h"

#include "base/timers.h"
#include "player/libmpv.h"
#include "player/page_events.h"
#include "player/play_request.h"
#include "player/playback.h"
#include "player/player.h"
#include "player/player_owner.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <string>

namespace tideloom {

namespace {

// mpv reads numbers in its own C-locale form whatever the process's locale says.
std::string mpv_number(double value)
{
    char text[64];
    auto [end, error] = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 3);
    return error == std::errc() ? std::string(text, end) : std::string("0");
}

int64_t microseconds_of(double seconds)
{
    return static_cast<int64_t>(std::llround(std::clamp(seconds, 0.0, 1e12) * 1e6));
}

}

void run_media_command(PlayerShared& shared, MediaRequest const& request)
{
    std::shared_ptr<PlayerOwner> owner;
    uint64_t instance_id = 0;
    uint64_t track = 0;
    bool live = false;
    {
        auto slot = shared.slot.lock();
        if (!slot || !(*slot)->current)
            return;
        Player const& player = *(*slot)->current;
        owner = player.owner;
        instance_id = player.instance_id;
        track = player.media_track;
        live = player.request.is_live();
    }
    switch (request.command) {
    case MediaCommand::Play:
    case MediaCommand::Pause: {
        // The state itself: a burst of Play leaves the film playing whatever mpv reported last.
        bool pause = request.command == MediaCommand::Pause;
        owner->post([pause](MpvHandle const& mpv) { set_property_text(mpv, "pause", pause ? "yes" : "no"); });
        return;
    }
    case MediaCommand::PlayPause:
        // mpv flips the state it has once everything queued before has reached it, Play and Pause included.
        owner->post([](MpvHandle const& mpv) { command(mpv, { "cycle", "pause" }); });
        return;
    case MediaCommand::Stop:
        // The owner stops mpv and tells the page after the work queued before.
        finish(shared, "", false, Notify::Page, EndIf::of_instance(instance_id));
        return;
    case MediaCommand::Next:
    case MediaCommand::Previous:
        if (live)
            dispatch_in_page(shared.app, zap_event_script(request.command == MediaCommand::Next ? 1 : -1));
        return;
    case MediaCommand::Seek:
    case MediaCommand::SetPosition:
        if (live || (request.command == MediaCommand::SetPosition && request.track != track))
            return;
        // Decided on the owner with what mpv says at that moment, after the seeks queued before.
        owner->post([request](MpvHandle const& mpv) {
            auto target = seek_target(request, get_property_double(mpv, "time-pos"), get_property_double(mpv, "duration"));
            if (target)
                command(mpv, { "seek", mpv_number(*target), "absolute" });
        });
        return;
    case MediaCommand::SetVolume:
        if (auto volume = mpv_volume(request.volume))
            owner->post([volume = *volume](MpvHandle const& mpv) { set_property_text(mpv, "volume", mpv_number(volume)); });
        return;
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

MediaSession media_session(Player const& player, bool paused)
{
    MediaSession session;
    session.track = player.media_track;
    session.title = media_title(player.request);
    session.paused = paused;
    bool live = player.request.is_live();
    if (!live && player.last_duration && *player.last_duration > 0)
        session.length_us = microseconds_of(*player.last_duration);
    session.can_seek = session.length_us.has_value();
    session.can_step = live;
    session.position_us = microseconds_of(player.reported_position.value_or(0));
    session.reported_at = player.reported_at;
    session.volume = player.volume;
    session.seeks = player.seeks;
    return session;
}

uint64_t next_media_track()
{
    static std::atomic<uint64_t> counter { 0 };
    return counter.fetch_add(1) + 1;
}

void connect_media_controls(std::shared_ptr<PlayerShared> const& shared)
{
    std::weak_ptr<PlayerShared> weak = shared;
    shared->app.set_media_command_handler([weak](MediaRequest const& request) {
        auto player = weak.lock();
        if (!player)
            return;
        // The timer thread runs tasks that are due at once in the order they came.
        player->timers.after(std::chrono::milliseconds(0), [player, request] { run_media_command(*player, request); });
    });
}

}
