#pragma once

// Keys the page forwards while the native player covers the window: the player's own window never has
// the keyboard, so each key is handed to mpv as a key press and its bindings decide what it does.

#include "base/result.h"

#include <string_view>

namespace tideloom {

struct PlayerShared;

// One ASCII letter or digit, or one of mpv's key names that the bridge script sends.
bool is_native_key(std::string_view key);

// "unsupported key" for any other name; with no player the key is dropped and the call still succeeds.
Status native_key(PlayerShared& shared, std::string_view key);

}
