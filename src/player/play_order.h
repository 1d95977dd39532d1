#pragma once

// What the command lane hands a player session, and how a session's end reaches the page: the piece
// both the session's public side (player_session.h) and its inside (session_core.h) need, so that
// neither has to include the other.

#include "base/result.h"
#include "player/play_request.h"

#include <chrono>
#include <cstdint>
#include <memory>

namespace tideloom {

class PlayerSession;

// A load that has shown no picture after this long counts as failed ("timeout").
inline constexpr std::chrono::seconds first_picture_limit { 20 };

enum class Notify {
    Page, // dispatch "tideloom-native-closed" and give the keyboard back to the page
    No,
};

// A page request for a session, as the command lane hands it over.
struct PlayOrder {
    PlayRequest request;
    uint64_t stream { 0 };   // the registry's number for this request
    uint64_t document { 0 }; // the page's document that asks: the stream's end is told there only
    std::chrono::steady_clock::time_point started;
    Status window;           // the lane's show of the video window for a full-size play; its failure ends the player
    // A zap: the session on screen, which plays on until this request's first picture and then ends
    // quietly; this session's picture is hidden and its sound off until then.
    std::shared_ptr<PlayerSession> zap_from;
};

}
