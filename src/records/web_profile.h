#pragma once

// Where the web engine keeps what it stores for the user between runs: cookies, local storage,
// IndexedDB and the other website data in the per-user data folder, its caches in the per-user cache
// folder, each under the application identifier and private to the user (0700).

#include "base/result.h"

#include <filesystem>
#include <optional>

namespace tideloom {

struct WebProfileFolders {
    std::filesystem::path data;  // $XDG_DATA_HOME/tv.tideloom.Player
    std::filesystem::path cache; // $XDG_CACHE_HOME/tv.tideloom.Player/web; the update folder is its sibling
    bool operator==(WebProfileFolders const&) const = default;
};

// $XDG_DATA_HOME and $XDG_CACHE_HOME when set and absolute, else $HOME/.local/share and $HOME/.cache,
// else GLib's idea of them; nothing when none gives an absolute path. The folders may not exist yet.
std::optional<WebProfileFolders> web_profile_folders();

// Where earlier versions let the web engine keep the same (its defaults, named after the program's
// binary): $XDG_DATA_HOME/tideloom-player and $XDG_CACHE_HOME/tideloom-player.
std::optional<WebProfileFolders> earlier_web_profile_folders();

// Makes the profile ready before the web engine opens it. What the earlier folders hold is moved over
// once: a rename on the same file system, else a copy and then the old folder's removal. A folder that
// already exists at the new place is never overwritten: the old one is then left as it is, unused.
// Both folders (and the one between the cache folder and the user's cache) are created 0700, or made
// 0700 when they exist with other modes; what is moved in is made private as well. Fails when a folder
// cannot be made private: a link, not a folder, or another user's.
Status prepare_web_profile(WebProfileFolders const& folders, std::optional<WebProfileFolders> const& earlier);

}
