#pragma once

// Names and addresses compiled into the program.

#include <string>
#include <string_view>

namespace tideloom {

inline constexpr std::string_view product_name = "TideLoom Player";
inline constexpr std::string_view product_version = TIDELOOM_VERSION;
inline constexpr std::string_view application_id = "tv.tideloom.Player";
inline constexpr std::string_view main_window_label = "main";
inline constexpr std::string_view player_host = TIDELOOM_PLAYER_HOST;
// The name of the program's Debian package (cmake/Packaging.cmake): an update installs only this one.
inline constexpr std::string_view debian_package_name = "tideloom-player";

// The shell serves its own pages (the start page) from this scheme and host.
inline constexpr std::string_view local_scheme = "tideloom";
inline constexpr std::string_view local_host = "localhost";

inline std::string default_player_page_url() { return "https://" + std::string(player_host) + "/webplayer/"; }
inline std::string default_update_manifest_url()
{
    return "https://" + std::string(player_host) + "/static/webplayer/downloads/latest.json";
}
inline std::string player_host_origin() { return "https://" + std::string(player_host); }
inline std::string local_origin() { return std::string(local_scheme) + "://" + std::string(local_host); }

}
