#pragma once

// Loading a stream into mpv, and the two ways a load ends badly or a player ends at all: `fail_load`
// (count the failure, retry after a growing pause or give the stream back to the page) and `finish`
// (the one way a player instance ends).
//
// Waits never cancel: a watchdog or retry that fires finds out under `slot` whether its load is still
// the current one, by instance and load number together (a new instance starts again at load 1).

#include "player/player_shared.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace tideloom {

class MpvHandle;
struct PlayRequest;
struct Player;

// Which load of which player instance a wait or a report is about.
struct LoadTicket {
    uint64_t instance_id { 0 };
    uint64_t load_id { 0 };
    bool operator==(LoadTicket const&) const = default;
};

// A load that has shown no picture after this long counts as failed ("timeout").
inline constexpr std::chrono::seconds first_picture_limit { 20 };

// Opens the request's stream in mpv (key table, media title, start position, "loadfile … replace"),
// notes mpv's playlist entry for it and starts the first-picture watchdog for `ticket`. Does nothing when
// `ticket` is no longer the current load: a newer request or retry has loaded (or will load) its own stream.
void load_stream(std::shared_ptr<PlayerShared> const& shared, MpvHandle const& mpv, PlayRequest const& request, LoadTicket ticket);

// Whether mpv's event about playlist entry `entry_id` is about the player's current load. The stream a
// new request replaced may still end, fail or show a picture after the new load began; only events of
// the current load's own entry count. Between a new request and its "loadfile" no entry is current;
// while a retry waits, the failed entry still is (its pictures still count).
bool is_current_entry(Player const& player, int64_t entry_id);

// Whether mpv's end-file about `entry_id` may end or fail the current load: only an end of the current
// entry whose failure has not been counted already.
bool ends_current_load(Player const& player, int64_t entry_id);

// Counts a failure ("network", "playback" or "timeout") of the load `ticket`: retries after 1 s, 2 s, …
// while the budget lasts (1 before the first picture; then 6 for a live channel, 3 for others), else
// reports it on standard error and finishes with it. Reports about another load are ignored, and so is
// a timeout once pictures were shown.
void fail_load(std::shared_ptr<PlayerShared> const& shared, LoadTicket ticket, std::string const& reason);

enum class Notify {
    Page, // dispatch "tideloom-native-closed" and give the keyboard back to the page
    No,
};

// Ends the current player: stops mpv, hides the video window and, when asked, tells the page. Does
// nothing when there is no player (a second finish racing the first finds none), nor, given `load`,
// when that load is no longer the current one: the end of a replaced stream never ends its successor.
void finish(PlayerShared& shared, std::string const& error, bool ended, Notify notify,
    std::optional<LoadTicket> load = std::nullopt);

}
