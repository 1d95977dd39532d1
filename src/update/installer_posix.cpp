#include "update/installer.h"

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

namespace {

std::string describe_errno(std::string_view what, int error)
{
    return std::string(what) + ": " + std::strerror(error);
}

}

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
            return fail(describe_errno("cannot write the installer", errno));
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

Result<UpdateFolder> UpdateFolder::open(std::filesystem::path const& base, std::string_view relative)
{
    std::error_code error;
    std::filesystem::create_directories(base, error);
    if (error)
        return fail("cannot create the folder for updates: " + error.message());
    int fd = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return fail(describe_errno("cannot open the folder for updates", errno));
    UniqueFd folder(fd);
    std::filesystem::path path = base;
    // Step by step, each relative to the one before: O_NOFOLLOW refuses a link at every step, and what
    // was opened is what gets checked, whatever happens to the names meanwhile.
    for (auto const& step : std::filesystem::path(relative)) {
        path /= step;
        if (::mkdirat(folder.get(), step.c_str(), 0700) != 0 && errno != EEXIST)
            return fail(describe_errno("cannot create the update folder", errno));
        int next = ::openat(folder.get(), step.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            int open_error = errno;
            if (open_error == ELOOP || open_error == ENOTDIR)
                return fail("the update folder is not a directory");
            return fail(describe_errno("cannot open the update folder", open_error));
        }
        folder.reset(next);
    }
    struct stat info {};
    if (::fstat(folder.get(), &info) != 0)
        return fail(describe_errno("cannot open the update folder", errno));
    if (!S_ISDIR(info.st_mode))
        return fail("the update folder is not a directory");
    if (info.st_uid != ::geteuid())
        return fail("the update folder belongs to another user");
    if ((info.st_mode & 07777) != 0700 && ::fchmod(folder.get(), 0700) != 0)
        return fail(describe_errno("cannot make the update folder private", errno));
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
            return fail(describe_errno("cannot read the installer", errno));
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
        return fail(describe_errno("cannot write the installer", errno));
    return {};
}

Result<PartialFile> PartialFile::create(int folder, std::string name)
{
    // Not truncated before the lock is ours: the file may be another process's download in progress.
    // A lock on a file that was renamed or deleted meanwhile protects nothing, so it must still be
    // the one under the name; another process may swap it only a few times in a row.
    for (int attempt = 0; attempt < 8; ++attempt) {
        int fd = ::openat(folder, name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0)
            return fail(describe_errno("cannot create the installer file", errno));
        UniqueFd file(fd);
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            if (errno == EWOULDBLOCK)
                return fail("another download of this update is under way");
            return fail(describe_errno("cannot lock the installer file", errno));
        }
        struct stat opened {};
        struct stat named {};
        if (::fstat(fd, &opened) != 0)
            return fail(describe_errno("cannot create the installer file", errno));
        if (::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || opened.st_dev != named.st_dev || opened.st_ino != named.st_ino)
            continue;
        // An earlier file may have been left with another mode.
        if (::ftruncate(fd, 0) != 0 || ::fchmod(fd, 0600) != 0)
            return fail(describe_errno("cannot create the installer file", errno));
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
        return UpdateError::download(describe_errno("cannot read the installer", errno));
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
        return UpdateError::download(describe_errno("cannot make the installer executable", errno));
    }
    ::unlinkat(folder.fd(), package_name.c_str(), 0); // rename replaces it anyway; a failure is fine
    int renamed = ::renameat(folder.fd(), file.name().c_str(), folder.fd(), package_name.c_str());
    int rename_error = errno;
    (void)file.close();
    if (renamed != 0)
        return UpdateError::download(describe_errno("cannot rename the installer", rename_error));
    return std::nullopt;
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
