#pragma once

// The program's settings from TIDELOOM_* environment variables. Each read_* function reads its variable
// when called, so a caller reads it at the moment the program needs the value. The parsing rules are
// separate pure functions so they can be tested without touching the environment.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The native player's own settings live with it.
#include "player/player_settings.h"

namespace tideloom {

// The page the main web view opens and its origin (scheme, "://", host, and the port when not the default).
struct PlayerPage {
    std::string url;
    std::string origin;
};

// TIDELOOM_PLAYER_URL may change the page's path, query and fragment, never its origin: the value is used
// unchanged only when it parses as a URL whose origin is https on the player host with the default port.
// Otherwise the default page is used.
PlayerPage choose_player_page(std::optional<std::string> const& value);
PlayerPage read_player_page();

// TIDELOOM_DEVTOOLS_PORT: a decimal number from 1024 to 65535 with ASCII white space around it allowed and
// one optional leading "+". Leading zeros are accepted ("09222" is 9222): the number is still decimal.
std::optional<uint16_t> parse_devtools_port(std::string_view text);
std::optional<uint16_t> read_devtools_port();

// The browser arguments that go with a debugging port.
std::string devtools_browser_arguments(uint16_t port);

// TIDELOOM_NO_UPDATE exactly "1": no update check this launch.
bool read_no_update();

// TIDELOOM_UPDATE_MANIFEST: any text, even an empty one, replaces the default manifest URL without checks.
struct ManifestSource {
    std::string url;
    bool overridden;
};
ManifestSource read_update_manifest();

// TIDELOOM_UPDATE_DELAY_MS: how long after start-up the update check begins, in whole milliseconds from 0
// to 600000 (ten minutes), for tests that need no real five seconds. Anything else, and no value: five
// seconds.
std::optional<std::chrono::milliseconds> parse_update_delay(std::string_view text);
std::chrono::milliseconds read_update_delay();

}
