#pragma once

// How the player presents itself on the network, the same for mpv's requests and the program's own
// fetches of subtitle files.

#include "base/platform.h"

namespace tideloom {

inline constexpr char const* player_user_agent = "TideLoom/" TIDELOOM_VERSION " (" TIDELOOM_PLATFORM_NAME ") mpv";

// The authorities the system trusts, as Debian keeps them; streams and subtitle files are checked against them.
// Windows keeps them in its certificate store, which mpv and WinHTTP use when no file is named.
inline constexpr char const* system_ca_file = windows_build ? "" : "/etc/ssl/certs/ca-certificates.crt";

}
