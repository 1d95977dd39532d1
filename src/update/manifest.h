#pragma once

// The update manifest: a small JSON document on the player host that names the newest build for each
// system, and the checks that turn this build's entry into an offer. Everything here is pure, so it is
// tested on texts.

#include "base/result.h"
#include "update/semver.h"
#include "update/update_target.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tideloom {

class Url;

// Largest manifest that is read; bytes beyond it are never read.
inline constexpr std::size_t manifest_size_limit = 262'144;
// Largest package that is downloaded, and the largest size a manifest may announce.
inline constexpr std::uint64_t installer_size_limit = 400ull * 1024 * 1024;

// One build's entry; the same form for every system.
struct BuildEntry {
    std::string version;
    std::string url;
    std::string sha256;
    std::optional<std::uint64_t> bytes;
};

// Absent and null alike: no build is offered for that system. In the array form, in this order.
struct Manifest {
    std::optional<BuildEntry> windows;
    std::optional<BuildEntry> linux_build; // the key "linux"

    std::optional<BuildEntry> const& entry(UpdateTarget const& target) const
    {
        return target.manifest_key == windows_update_target.manifest_key ? windows : linux_build;
    }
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
    // With the override: the host (and port) of the manifest's own address, where its redirects may lead.
    std::string override_host;
};

// Whether a redirect of the manifest or package request may go to `hop` (each hop's address as it is
// actually requested): https on the player host, or, with the override, the override's host. Anything
// else ends the request before a byte is sent there.
bool update_redirect_allowed(Url const& hop, InstallerSource const& source);

// What the manifest holds for one build: an offer, or nothing to offer because it names no build for
// that system or no newer version than the running one.
struct ManifestCheck {
    std::optional<UpdateOffer> offer;
    bool has_entry { false };
};

// The manifest's body, from its raw bytes to what it offers `target`'s build. A failure is the detail
// of a manifest error.
Result<ManifestCheck> check_manifest(std::string_view body, SemVer const& running, InstallerSource const& source,
    UpdateTarget const& target);

// The checks after the version, on an entry whose version is newer.
Result<UpdateOffer> check_entry(BuildEntry const& entry, SemVer version, InstallerSource const& source,
    UpdateTarget const& target);

}
