#pragma once

// Fetching, proving and starting the installer of an accepted offer.
//
// The installer goes to the folder "TideLoomPlayerUpdate" in the temporary folder. That folder is
// shared by every user of the machine, so ours is created 0700 and refused unless it is a real
// directory of this user; every file in it is then reached relative to the open folder. The body is
// written as "<name>.part" in pieces, never held in memory, checked against the offered size and
// SHA-256 digest, renamed to "<name>.exe", made executable for the user only, and started with
// "/P" "/UPDATE" "/R". Only a verified file is ever started.

#include "base/result.h"
#include "update/http_agent.h"
#include "update/manifest.h"
#include "update/update_error.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace tideloom {

class Shell;

inline constexpr char const* update_folder_name = "TideLoomPlayerUpdate";
inline constexpr std::size_t download_piece_size = 8'192;
inline constexpr std::size_t digest_piece_size = 65'536;

// "TideLoom-Player-<version>-setup.exe" and the same with "part" for "exe".
std::string installer_file_name(SemVer const& version);
std::string partial_file_name(SemVer const& version);

// The most bytes written for an offer: one more than announced (to see a longer body), at most the limit.
std::uint64_t download_limit(std::optional<std::uint64_t> announced);

// An open update folder. Move-only; closes the folder when it goes.
class UpdateFolder {
public:
    // Creates `temp_dir`/TideLoomPlayerUpdate (and missing parents) and opens it. Refused when it is a
    // link, not a directory, or not owned by this user; an own folder open to others is made 0700.
    static Result<UpdateFolder> open(std::filesystem::path const& temp_dir);

    UpdateFolder(UpdateFolder&& other) noexcept;
    UpdateFolder& operator=(UpdateFolder&&) = delete;
    ~UpdateFolder();

    int fd() const { return m_fd; }
    std::filesystem::path const& path() const { return m_path; }

private:
    UpdateFolder(int fd, std::filesystem::path path) : m_fd(fd), m_path(std::move(path)) { }
    int m_fd;
    std::filesystem::path m_path;
};

struct InstallSettings {
    std::filesystem::path temp_dir;
    HttpSettings http; // its piece size is set to download_piece_size
};

// Downloads the offer's installer into the folder as its partial file. Errors: the file cannot be made,
// the request or transfer fails (the partial file stays as far as it got), or the size differs from the
// offer (the partial file is deleted).
std::optional<UpdateError> download_installer(UpdateFolder const& folder, UpdateOffer const& offer,
    HttpSettings http);

// Hashes the partial file; on a match makes it 0700 and renames it to `installer_name`, replacing an
// older one. A mismatch deletes the partial file.
std::optional<UpdateError> verify_installer(UpdateFolder const& folder, std::string const& partial_name,
    std::string const& installer_name, std::string const& sha256);

// Starts the installer without waiting for it and asks the shell to end the program with status 0.
// False, and nothing else, when it cannot be started.
bool launch_installer(Shell& shell, std::filesystem::path const& installer);

// All of the above. Nothing when the installer was started or could not be started.
std::optional<UpdateError> install_update(Shell& shell, UpdateOffer const& offer, InstallSettings settings);

// The SHA-256 of a file read in pieces, as 64 lower-case hexadecimal digits.
Result<std::string> sha256_of_file(int fd);

}
