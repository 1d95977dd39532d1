#include "player/native_key.h"

#include "player/player_session.h"
#include "player/player_shared.h"

#include <algorithm>
#include <array>

namespace tideloom {

namespace {

// Exactly the names the bridge script's key table can produce.
constexpr std::array<std::string_view, 23> named_keys {
    "ESC", "BS", "UP", "DOWN", "LEFT", "RIGHT", "SPACE", "ENTER", "PGUP", "PGDWN", "HOME", "END",
    "PLAYPAUSE", "PLAY", "PAUSE", "STOP", "NEXT", "PREV", "FORWARD", "REWIND", "VOLUME_UP", "VOLUME_DOWN", "MUTE",
};

// Plain range tests keep the locale out of it and refuse bytes outside ASCII.
bool is_ascii_alphanumeric(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

}

bool is_native_key(std::string_view key)
{
    // Single characters are settled here, as the table holds only longer names; an empty key
    // matches nothing there.
    if (key.size() == 1)
        return is_ascii_alphanumeric(key.front());
    return std::find(named_keys.begin(), named_keys.end(), key) != named_keys.end();
}

Status native_key(PlayerShared& shared, std::string_view key)
{
    if (!is_native_key(key))
        return fail("unsupported key");
    // Queued for the session that is current now; the command never waits for mpv.
    if (auto current = shared.sessions.current())
        current->session->press_key(std::string(key));
    return {};
}

}
