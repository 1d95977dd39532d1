#pragma once

// The build an update is for. The manifest names one build per system; each build reads its own
// entry, accepts only its own kind of package, and keeps its download in a folder of its own. The
// build in use is fixed when the program is compiled (`native_update_target`); both are here so
// that the portable rules of either are tested on any machine.

#include "base/platform.h"

#include <string>
#include <string_view>

namespace tideloom {

struct SemVer;

struct UpdateTarget {
    std::string_view manifest_key;      // the manifest's entry for this build
    std::string_view package_extension; // the only ending the package's URL path may have, without the dot
    std::string_view not_a_package;     // the manifest error's detail when it has another ending
    std::string_view file_tag;          // between the version and the extension in the file's name
    // Where the download goes, below the user's cache folder (Linux) or temporary folder (Windows).
    std::string_view folder;
    bool under_user_cache;
    // Windows runs the package itself: it becomes executable once it is proven.
    bool runs_the_package;
};

// Kept per user and private: the cache folder is the user's own, and /tmp may be shared and noexec.
inline constexpr UpdateTarget linux_update_target {
    "linux", "deb", "installer is not a .deb", debian_architecture, "tv.tideloom.Player/update", true, false,
};
inline constexpr UpdateTarget windows_update_target {
    "windows", "exe", "installer is not an .exe", "setup", "TideLoomPlayerUpdate", false, true,
};
inline constexpr UpdateTarget const& native_update_target = windows_build ? windows_update_target : linux_update_target;

// "TideLoom-Player-<version>-<tag>.<extension>" and the same with "part" as its extension.
std::string package_file_name(UpdateTarget const& target, SemVer const& version);
std::string partial_file_name(UpdateTarget const& target, SemVer const& version);

}
