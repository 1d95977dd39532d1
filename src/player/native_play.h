#pragma once

// The page hands one stream to the native player: a new player instance (video window, mpv, event
// thread), or the stream loaded into the instance that plays already.

#include "base/json_reader.h"
#include "base/result.h"
#include "player/player_shared.h"

#include <memory>

namespace tideloom {

struct PlayRequest;

// Answers success, or a short text the page tests: "unsupported media link", "unavailable", "busy",
// the video window's failures, "mpv_create failed", "mpv_initialize failed (N)", or an argument error.
// `document` is the page's document that asks (the shell's number); the end of the stream is told there.
Status native_play(std::shared_ptr<PlayerShared> const& shared, JsonValue request, uint64_t document = 0);

// The same for a request already read and normalised.
Status play_normalised(std::shared_ptr<PlayerShared> const& shared, PlayRequest const& request, uint64_t document = 0);

}
