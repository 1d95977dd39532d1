#include "update/installer.h"

#include "base/text.h"
#include "shell/shell.h"
#include "update/installer_platform.h"

#include <openssl/evp.h>

#include <fcntl.h>
#include <sys/file.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

extern char** environ;

namespace tideloom {


Status write_partial_file(PartialFile& file, std::span<char const> bytes)
{
    int fd = file.fd();
    char const* data = bytes.data();
    std::size_t size = bytes.size();
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return fail(with_system_error("cannot write the installer", errno));
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return {};
}

void discard_partial_file(UpdateFolder const& folder, PartialFile& file)
{
    // Still locked: the name is ours to delete.
    ::unlinkat(folder.fd(), file.name().c_str(), 0);
    (void)file.close();
}

namespace {

bool same_file(struct stat const& a, struct stat const& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Another account that may write in a folder on the way could rename what lies below it and put its
// own in its place, after the check and before PackageKit reads the path: so every folder from the
// user's cache folder down is this user's alone. The folders the program makes for itself (`own`) are
// made private; the cache folder above them is the user's and is left as it is, refused when open.
std::optional<std::string> refuse_folder(int fd, bool own, bool last)
{
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return with_system_error("cannot open the update folder", errno);
    if (!S_ISDIR(info.st_mode))
        return std::string("the update folder is not a directory");
    if (info.st_uid != ::geteuid())
        return std::string(last ? "the update folder belongs to another user" : "a folder above the update folder belongs to another user");
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) == 0 && (!own || (info.st_mode & 07777) == 0700))
        return std::nullopt;
    if (!own)
        return std::string("a folder above the update folder is writable by other users");
    if (::fchmod(fd, 0700) != 0)
        return with_system_error("cannot make the update folder private", errno);
    return std::nullopt;
}

}

Result<UpdateFolder> UpdateFolder::open(std::filesystem::path const& base, std::string_view relative)
{
    std::error_code error;
    std::filesystem::create_directories(base, error);
    if (error)
        return fail("cannot create the folder for updates: " + error.message());
    // The cache folder as the user's environment names it (a link there is the user's own choice);
    // what was opened is what gets checked, and everything below is reached from it.
    int fd = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return fail(with_system_error("cannot open the folder for updates", errno));
    UniqueFd folder(fd);
    if (auto refused = refuse_folder(folder.get(), false, false))
        return fail(*refused);
    std::filesystem::path path = base;
    std::filesystem::path const steps_path(relative);
    std::vector<std::filesystem::path> const steps(steps_path.begin(), steps_path.end());
    // Step by step, each relative to the one before: O_NOFOLLOW refuses a link at every step, and each
    // folder is checked as it was opened, whatever happens to the names meanwhile.
    for (std::size_t i = 0; i < steps.size(); ++i) {
        auto const& step = steps[i];
        path /= step;
        if (::mkdirat(folder.get(), step.c_str(), 0700) != 0 && errno != EEXIST)
            return fail(with_system_error("cannot create the update folder", errno));
        int next = ::openat(folder.get(), step.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            int open_error = errno;
            if (open_error == ELOOP || open_error == ENOTDIR)
                return fail("the update folder is not a directory");
            return fail(with_system_error("cannot open the update folder", open_error));
        }
        folder.reset(next);
        if (auto refused = refuse_folder(folder.get(), true, i + 1 == steps.size()))
            return fail(*refused);
    }
    return UpdateFolder(std::move(folder), std::move(path));
}

Result<std::string> sha256_of_file(int fd)
{
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
        return fail("cannot start SHA-256");
    std::vector<char> buffer(digest_piece_size);
    while (true) {
        ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return fail(with_system_error("cannot read the installer", errno));
        if (n == 0)
            break;
        EVP_DigestUpdate(context.get(), buffer.data(), static_cast<std::size_t>(n));
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &size) != 1)
        return fail("cannot finish SHA-256");
    return lowercase_hex(digest, size);
}

Status PartialFile::close()
{
    if (m_fd.close() != 0)
        return fail(with_system_error("cannot write the installer", errno));
    return {};
}

Result<PartialFile> PartialFile::create(int folder, std::string name)
{
    // Always a new file: whatever has the name (an interrupted download, a link of either kind, a file
    // of another download) is never opened for writing. A regular file of one name may be another
    // process's download in progress, which holds its lock: then this one is refused. Anything else
    // under the name is stale and deleted first; a hard link goes with its name only, so the file it
    // shares its content with stays as it was.
    for (int attempt = 0; attempt < 8; ++attempt) {
        struct stat named {};
        if (::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0) {
            if (S_ISREG(named.st_mode) && named.st_nlink == 1) {
                int probe = ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
                if (probe >= 0) {
                    UniqueFd held(probe);
                    if (::flock(probe, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK)
                        return fail("another download of this update is under way");
                }
            }
            if (S_ISDIR(named.st_mode))
                return fail(with_system_error("cannot create the installer file", EISDIR));
            if (::unlinkat(folder, name.c_str(), 0) != 0 && errno != ENOENT)
                return fail(with_system_error("cannot create the installer file", errno));
        } else if (errno != ENOENT) {
            return fail(with_system_error("cannot create the installer file", errno));
        }
        int fd = ::openat(folder, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno == EEXIST)
            continue; // another process was quicker: look again
        if (fd < 0)
            return fail(with_system_error("cannot create the installer file", errno));
        UniqueFd file(fd);
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            if (errno == EWOULDBLOCK)
                continue;
            return fail(with_system_error("cannot lock the installer file", errno));
        }
        // A lock on a file that lost its name meanwhile protects nothing; a second name would be written
        // through as well.
        struct stat opened {};
        if (::fstat(fd, &opened) != 0)
            return fail(with_system_error("cannot create the installer file", errno));
        if (::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !same_file(opened, named) || opened.st_nlink != 1)
            continue;
        if (::fchmod(fd, 0600) != 0) // the umask may have taken more
            return fail(with_system_error("cannot create the installer file", errno));
        return PartialFile(std::move(file), std::move(name));
    }
    return fail("another download of this update is under way");
}

std::optional<UpdateError> verify_package(UpdateFolder const& folder, PartialFile& file,
    std::string const& package_name, std::string const& sha256, bool executable)
{
    // The digest is read through the locked descriptor that was written, never a file reopened by name.
    if (::lseek(file.fd(), 0, SEEK_SET) != 0) {
        (void)file.close();
        return UpdateError::download(with_system_error("cannot read the installer", errno));
    }
    auto digest = sha256_of_file(file.fd());
    if (!digest) {
        (void)file.close();
        return UpdateError::download(digest.error());
    }
    if (*digest != sha256) {
        ::unlinkat(folder.fd(), file.name().c_str(), 0);
        (void)file.close();
        return UpdateError::checksum_mismatch();
    }
    // Executable for the user only; only the file that was just proven gets this. The rename happens
    // while the lock is still held, so no other download can empty the file in between; what it holds
    // was read back for the digest, so closing it afterwards cannot lose anything.
    if (executable && ::fchmod(file.fd(), 0700) != 0) {
        (void)file.close();
        return UpdateError::download(with_system_error("cannot make the installer executable", errno));
    }
    ::unlinkat(folder.fd(), package_name.c_str(), 0); // rename replaces it anyway; a failure is fine
    int renamed = ::renameat(folder.fd(), file.name().c_str(), folder.fd(), package_name.c_str());
    int rename_error = errno;
    (void)file.close();
    if (renamed != 0)
        return UpdateError::download(with_system_error("cannot rename the installer", rename_error));
    return std::nullopt;
}

std::optional<UpdateError> open_verified_package(UpdateFolder const& folder, std::string const& name, VerifiedPackage& package)
{
    int fd = ::openat(folder.fd(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return UpdateError::download(with_system_error("cannot open the package", errno));
    UniqueFd file(fd);
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return UpdateError::download(with_system_error("cannot open the package", errno));
    // Only this user can write it, and it has no second name through which it might be changed.
    if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid() || info.st_nlink != 1 || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return UpdateError::download("the package is not the file that was proven");
    package = VerifiedPackage { std::move(file), name };
    return std::nullopt;
}

std::optional<UpdateError> prove_verified_package(UpdateFolder const& folder, VerifiedPackage& package, std::string const& sha256)
{
    if (::lseek(package.fd.get(), 0, SEEK_SET) != 0)
        return UpdateError::download(with_system_error("cannot read the installer", errno));
    auto digest = sha256_of_file(package.fd.get());
    if (!digest)
        return UpdateError::download(digest.error());
    if (*digest != sha256)
        return UpdateError::checksum_mismatch();
    // PackageKit gets a path, which it opens as root in its own process. Each folder from the user's
    // cache folder down is this user's and writable by nobody else (UpdateFolder::open), and the file
    // is this user's with one name: so from here to PackageKit's open, only this user's own processes
    // (or root) could rename something on the path, and they could install the user's way anyway.
    // Another account cannot. What is checked here is that, right now, the path leads to this file.
    struct stat opened {};
    struct stat named {};
    struct stat folder_opened {};
    struct stat folder_named {};
    bool in_place = ::fstat(package.fd.get(), &opened) == 0 && opened.st_nlink == 1
        && ::fstatat(folder.fd(), package.name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && same_file(opened, named)
        && ::fstat(folder.fd(), &folder_opened) == 0 && ::stat(folder.path().c_str(), &folder_named) == 0
        && same_file(folder_opened, folder_named);
    if (!in_place)
        return UpdateError::download("the package was moved after it was proven");
    return std::nullopt;
}

void discard_verified_package(UpdateFolder const& folder, VerifiedPackage& package)
{
    struct stat opened {};
    struct stat named {};
    if (::fstat(package.fd.get(), &opened) == 0 && ::fstatat(folder.fd(), package.name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0
        && same_file(opened, named))
        ::unlinkat(folder.fd(), package.name.c_str(), 0);
    package.fd.reset();
}

bool launch_installer(Shell& shell, std::filesystem::path const& installer)
{
    std::string program = installer.string();
    char* argv[] = { program.data(), const_cast<char*>("/P"), const_cast<char*>("/UPDATE"), const_cast<char*>("/R"), nullptr };
    pid_t pid = 0;
    if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0)
        return false;
    shell.exit(0);
    return true;
}


}
