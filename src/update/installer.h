#pragma once

// Fetching, proving and installing the package of an accepted offer.
//
// The package goes to a private folder of this user: on Linux `$XDG_CACHE_HOME/tv.tideloom.Player/update`,
// for the Windows build "TideLoomPlayerUpdate" in the temporary folder. Each step of that folder is
// opened without following links and created 0700; on Linux every one of them, the cache folder
// included, must be this user's and writable by no one else, and every file in it is then reached
// relative to the open folder. The body is written as "<name>.part" (always a new file) in pieces,
// never held in memory, checked against the offered size and SHA-256 digest, and renamed to its final
// name. Only a verified file is ever handed on: on Linux to the system's package installer
// (PackageKit), once its own control fields say it is this program's package for this machine at the
// offered version, after which the program starts its successor; on Windows it is started itself with
// "/P" "/UPDATE" "/R".

#include "base/result.h"
#include "base/http_agent.h"
#include "base/unique_fd.h"
#include "update/manifest.h"
#include "update/package_installer.h"
#include "update/update_error.h"
#include "update/update_target.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tideloom {

class Shell;

inline constexpr std::size_t download_piece_size = 8'192;
inline constexpr std::size_t digest_piece_size = 65'536;

// The most bytes written for an offer: one more than announced (to see a longer body), at most the limit.
std::uint64_t download_limit(std::optional<std::uint64_t> announced);

// An open update folder. Move-only; closes the folder when it goes.
class UpdateFolder {
public:
    // Creates `base` (with its parents) when missing, then each step of `relative` ("a/b") below it,
    // 0700 and without following links, and opens the last one. Refused when a step is a link or not a
    // directory, or when `base` or a step is not this user's, or `base` is writable by others; a step
    // of this user's open to others is made 0700. (The Windows twin checks the last step's owner.)
    static Result<UpdateFolder> open(std::filesystem::path const& base, std::string_view relative);

    int fd() const { return m_fd.get(); }
    std::filesystem::path const& path() const { return m_path; }

private:
    UpdateFolder(UniqueFd fd, std::filesystem::path path) : m_fd(std::move(fd)), m_path(std::move(path)) { }
    UniqueFd m_fd;
    std::filesystem::path m_path;
};

// The partial file of one download, open and locked (flock) for as long as this process works on it:
// a second process of the same user downloading the same version at the same time is refused at once
// instead of writing into the same file. Move-only; closing it lets the lock go.
class PartialFile {
public:
    PartialFile() = default;

    // Creates `name` in the folder anew and locks it: whatever had the name (an interrupted download,
    // a link of either kind) is deleted first, never written through; one that another download holds
    // locked refuses this one.
    static Result<PartialFile> create(int folder, std::string name);

    int fd() const { return m_fd.get(); }
    std::string const& name() const { return m_name; }
    // The result of close(2): a delayed write error shows up here.
    Status close();

private:
    PartialFile(UniqueFd fd, std::string name) : m_fd(std::move(fd)), m_name(std::move(name)) { }
    UniqueFd m_fd;
    std::string m_name;
};

// How far a download is: the bytes written so far.
using DownloadProgress = std::function<void(std::uint64_t written)>;

// Downloads the offer's package into the folder as its partial file, which `file` then holds, open and
// locked. Errors: the file cannot be made or is another process's, the request or transfer fails (the
// partial file stays as far as it got), or the size differs from the offer (the partial file is
// deleted).
std::optional<UpdateError> download_package(UpdateFolder const& folder, std::string partial_name,
    UpdateOffer const& offer, HttpSettings http, PartialFile& file, DownloadProgress progress = {});

// Hashes the partial file; on a match renames it to `package_name`, replacing an older one (made 0700
// first when `executable`). A mismatch deletes the partial file. `file` is closed afterwards.
std::optional<UpdateError> verify_package(UpdateFolder const& folder, PartialFile& file,
    std::string const& package_name, std::string const& sha256, bool executable);

// The Windows flow: starts the installer with "/P" "/UPDATE" "/R" without waiting for it and asks the
// shell to end the program with status 0. False, and nothing else, when it cannot be started.
bool launch_installer(Shell& shell, std::filesystem::path const& installer);

struct InstallSettings {
    UpdateTarget const* target { &native_update_target };
    // The version this program runs as; a package must be newer.
    std::string running_version;
    // The user's cache folder (Linux) or temporary folder (Windows) that the update folder lies in.
    std::filesystem::path base_folder;
    HttpSettings http; // its piece size is set to download_piece_size
    // Linux: what checks the package's own description, the system's package installer, and the
    // command that starts the program again after it.
    PackageCheck* package_check { nullptr };
    PackageInstaller* installer { nullptr };
    std::vector<std::string> restart_command;
    // The window whose title tells the user that the update is under way; empty: none.
    std::string progress_window;
    std::optional<std::string> ui_language;
};

// All of the above. Nothing when the new version was handed over (the program then ends) or, on
// Windows, when the installer could not be started; a failed install is an install error, and the
// verified package stays. On Linux the verified file is only handed over when it is the package of this
// program (its name in `identity`), for this machine's architecture, at the offered version and newer
// than the running one; otherwise a package error, and the file is deleted.
std::optional<UpdateError> install_update(Shell& shell, UpdateOffer const& offer, InstallSettings settings);

// The SHA-256 of a file read in pieces from its current offset, as 64 lower-case hexadecimal digits.
Result<std::string> sha256_of_file(int fd);

}
