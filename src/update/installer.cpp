#include "update/installer.h"

#include "shell/shell.h"

#include <openssl/evp.h>

#include <fcntl.h>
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

// Closes a descriptor when it goes out of scope.
class Fd {
public:
    explicit Fd(int fd) : m_fd(fd) { }
    Fd(Fd const&) = delete;
    Fd& operator=(Fd const&) = delete;
    ~Fd() { close(); }
    int get() const { return m_fd; }
    int release() { return std::exchange(m_fd, -1); }
    // The result of close(2): a delayed write error shows up here.
    int close()
    {
        int result = m_fd >= 0 ? ::close(m_fd) : 0;
        m_fd = -1;
        return result;
    }

private:
    int m_fd;
};

Status write_all(int fd, char const* data, std::size_t size)
{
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

// Writes the body into the partial file, which is created only once the server has answered, so a
// failed request leaves no file behind.
class PartialFileSink final : public BodySink {
public:
    PartialFileSink(int folder, std::string name, std::uint64_t limit)
        : m_folder(folder), m_name(std::move(name)), m_limit(limit) { }

    Status begin() override
    {
        int fd = ::openat(m_folder, m_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0)
            return fail(describe_errno("cannot create the installer file", errno));
        m_file = std::make_unique<Fd>(fd);
        return {};
    }

    Result<bool> piece(std::span<char const> bytes) override
    {
        std::uint64_t room = m_limit - m_written;
        std::size_t size = bytes.size() < room ? bytes.size() : static_cast<std::size_t>(room);
        if (Status status = write_all(m_file->get(), bytes.data(), size); !status)
            return fail(status.error());
        m_written += size;
        return m_written < m_limit;
    }

    bool created() const { return m_file != nullptr; }
    std::uint64_t written() const { return m_written; }
    Status close()
    {
        if (m_file && m_file->close() != 0)
            return fail(describe_errno("cannot write the installer", errno));
        return {};
    }

private:
    int m_folder;
    std::string m_name;
    std::uint64_t m_limit;
    std::uint64_t m_written { 0 };
    std::unique_ptr<Fd> m_file;
};

std::string hex(unsigned char const* bytes, std::size_t size)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0x0f];
    }
    return text;
}

}

std::string installer_file_name(SemVer const& version)
{
    return "TideLoom-Player-" + version.text() + "-setup.exe";
}

std::string partial_file_name(SemVer const& version)
{
    return "TideLoom-Player-" + version.text() + "-setup.part";
}

std::uint64_t download_limit(std::optional<std::uint64_t> announced)
{
    if (announced && *announced < installer_size_limit)
        return *announced + 1;
    return installer_size_limit;
}

Result<UpdateFolder> UpdateFolder::open(std::filesystem::path const& temp_dir)
{
    std::error_code error;
    std::filesystem::create_directories(temp_dir, error);
    if (error)
        return fail("cannot create the temporary folder: " + error.message());
    std::filesystem::path path = temp_dir / update_folder_name;
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return fail(describe_errno("cannot create the update folder", errno));
    // O_NOFOLLOW refuses a link in the last step; fstat then looks at what was really opened.
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        int open_error = errno;
        if (open_error == ELOOP || open_error == ENOTDIR)
            return fail("the update folder is not a directory");
        return fail(describe_errno("cannot open the update folder", open_error));
    }
    Fd folder(fd);
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return fail(describe_errno("cannot open the update folder", errno));
    if (!S_ISDIR(info.st_mode))
        return fail("the update folder is not a directory");
    if (info.st_uid != ::geteuid())
        return fail("the update folder belongs to another user");
    if ((info.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) != 0)
        return fail(describe_errno("cannot make the update folder private", errno));
    return UpdateFolder(folder.release(), std::move(path));
}

UpdateFolder::UpdateFolder(UpdateFolder&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)), m_path(std::move(other.m_path)) { }

UpdateFolder::~UpdateFolder()
{
    if (m_fd >= 0)
        ::close(m_fd);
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
    return hex(digest, size);
}

std::optional<UpdateError> download_installer(UpdateFolder const& folder, UpdateOffer const& offer,
    HttpSettings http)
{
    http.piece_size = download_piece_size;
    std::string const name = partial_file_name(offer.version);
    PartialFileSink sink(folder.fd(), name, download_limit(offer.bytes));
    Status got = HttpAgent(std::move(http)).get(offer.installer_url, sink);
    Status closed = sink.close();
    if (!got)
        return UpdateError::download(got.error());
    if (!closed)
        return UpdateError::download(closed.error());
    if (offer.bytes && sink.written() != *offer.bytes) {
        ::unlinkat(folder.fd(), name.c_str(), 0);
        return UpdateError::checksum_mismatch();
    }
    return std::nullopt;
}

std::optional<UpdateError> verify_installer(UpdateFolder const& folder, std::string const& partial_name,
    std::string const& installer_name, std::string const& sha256)
{
    int fd = ::openat(folder.fd(), partial_name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return UpdateError::download(describe_errno("cannot open the installer", errno));
    Fd file(fd);
    auto digest = sha256_of_file(fd);
    if (!digest)
        return UpdateError::download(digest.error());
    if (*digest != sha256) {
        file.close();
        ::unlinkat(folder.fd(), partial_name.c_str(), 0);
        return UpdateError::checksum_mismatch();
    }
    // Executable for the user only; only the file that was just proven gets this.
    if (::fchmod(fd, 0700) != 0)
        return UpdateError::download(describe_errno("cannot make the installer executable", errno));
    file.close();
    ::unlinkat(folder.fd(), installer_name.c_str(), 0); // rename replaces it anyway; a failure is fine
    if (::renameat(folder.fd(), partial_name.c_str(), folder.fd(), installer_name.c_str()) != 0)
        return UpdateError::download(describe_errno("cannot rename the installer", errno));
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

std::optional<UpdateError> install_update(Shell& shell, UpdateOffer const& offer, InstallSettings settings)
{
    auto folder = UpdateFolder::open(settings.temp_dir);
    if (!folder)
        return UpdateError::download(folder.error());
    if (auto error = download_installer(*folder, offer, std::move(settings.http)))
        return error;
    std::string const installer_name = installer_file_name(offer.version);
    if (auto error = verify_installer(*folder, partial_file_name(offer.version), installer_name, offer.sha256))
        return error;
    launch_installer(shell, folder->path() / installer_name);
    return std::nullopt;
}

}
