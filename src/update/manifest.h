#pragma once

// The update manifest: a small JSON document on the player host that names the newest Windows build,
// and the checks that turn its entry into an offer. Everything here is pure, so it is tested on texts.

#include "base/result.h"
#include "update/semver.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tideloom {

// Largest manifest that is read; bytes beyond it are never read.
inline constexpr std::size_t manifest_size_limit = 262'144;
// Largest installer that is downloaded, and the largest size a manifest may announce.
inline constexpr std::uint64_t installer_size_limit = 400ull * 1024 * 1024;

struct WindowsEntry {
    std::string version;
    std::string url;
    std::string sha256;
    std::optional<std::uint64_t> bytes;
};

struct Manifest {
    std::optional<WindowsEntry> windows; // absent and null alike: no build is offered
};

// Strict JSON; either record may also come as an array of its values in order. Duplicate, missing and
// wrongly typed keys are errors that name the key.
Result<Manifest> parse_manifest(std::string_view text);

struct UpdateOffer {
    SemVer version;
    std::string installer_url; // normalised
    std::string sha256;        // 64 lower-case hexadecimal digits
    std::optional<std::uint64_t> bytes;
};

// Where installers may come from. The override (a manifest URL given by the environment) also lets
// plain http on this machine through, for testing against a local server.
struct InstallerSource {
    std::string player_host;
    bool manifest_overridden { false };
};

// The manifest's body, from its raw bytes to an offer. Nothing when there is nothing to offer (no entry,
// or no newer version than `running`); a failure is the detail of a manifest error.
Result<std::optional<UpdateOffer>> check_manifest(std::string_view body, SemVer const& running,
    InstallerSource const& source);

// The checks after the version, on an entry whose version is newer.
Result<UpdateOffer> check_entry(WindowsEntry const& entry, SemVer version, InstallerSource const& source);

}
