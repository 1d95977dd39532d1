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
#include <string_view>

namespace tideloom {

class PlayerOwner;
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

// Has the owner open the request's stream in mpv (key table, media title, start position, "loadfile …
// replace") and note mpv's playlist entry for it, and starts the first-picture watchdog for `ticket`. The
// owner does nothing when `ticket` is no longer the current load by then: a newer request or retry has
// loaded (or will load) its own stream, after this one in the owner's queue.
void load_stream(std::shared_ptr<PlayerShared> const& shared, PlayerOwner& owner, PlayRequest const& request, LoadTicket ticket);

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
// reports it on standard error and finishes with it. The budget is full again only when pictures flowed
// and the stream got further than where it failed last. Reports about another load are ignored, and so
// is a timeout once pictures were shown.
void fail_load(std::shared_ptr<PlayerShared> const& shared, LoadTicket ticket, std::string const& reason);

enum class Notify {
    Page, // dispatch "tideloom-native-closed" and give the keyboard back to the page
    No,
};

// Which player a `finish` may end; decided in the same step that takes the player out.
struct EndIf {
    std::optional<LoadTicket> load;   // only while this load is current: a replaced stream never ends its successor
    std::optional<uint64_t> instance; // only this instance
    bool only_small { false };        // only a small picture
    std::optional<uint64_t> document_before; // only a player that an older document than this one started
    std::string_view note;            // a timing line that says why, written first when the player ends

    static EndIf of_load(LoadTicket ticket) { EndIf only; only.load = ticket; return only; }
    static EndIf of_instance(uint64_t instance_id) { EndIf only; only.instance = instance_id; return only; }
    static EndIf small_picture(std::string_view note) { EndIf only; only.only_small = true; only.note = note; return only; }
};

// Ends the current player: takes it out of the slot, hides the video window, and has its owner stop mpv,
// tell the page when asked, and end. Does nothing when there is no player (a second finish racing the
// first finds none) or when `condition` does not hold. Answers whether it ended one.
bool finish(PlayerShared& shared, std::string const& error, bool ended, Notify notify, EndIf condition = {});

}
