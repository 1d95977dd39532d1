// The steps of an update that are the same on every system: the package's names, the download into
// the partial file, and the whole install. What touches files and processes is this system's
// (installer_posix.cpp, installer_windows.cpp; update/installer_platform.h).

#include "update/installer.h"

#include "records/identity.h"
#include "shell/shell.h"
#include "update/installer_platform.h"
#include "update/update_progress.h"

#include <utility>

namespace tideloom {

namespace {

// Writes the body into the partial file, which is created only once the server has answered, so a
// failed request leaves no file behind.
class PartialFileSink final : public BodySink {
public:
    PartialFileSink(int folder, std::string name, std::uint64_t limit, DownloadProgress progress)
        : m_folder(folder), m_name(std::move(name)), m_limit(limit), m_progress(std::move(progress)) { }

    Status begin() override
    {
        TRY_ASSIGN(m_file, PartialFile::create(m_folder, m_name));
        return {};
    }

    Result<bool> piece(std::span<char const> bytes) override
    {
        std::uint64_t room = m_limit - m_written;
        std::size_t size = bytes.size() < room ? bytes.size() : static_cast<std::size_t>(room);
        TRY(write_partial_file(m_file, bytes.first(size)));
        m_written += size;
        if (m_progress)
            m_progress(m_written);
        return m_written < m_limit;
    }

    std::uint64_t written() const { return m_written; }
    PartialFile& file() { return m_file; }

private:
    int m_folder;
    std::string m_name;
    std::uint64_t m_limit;
    DownloadProgress m_progress;
    std::uint64_t m_written { 0 };
    PartialFile m_file;
};

// The package's name without its ending, which the finished file and its partial twin share.
std::string package_stem(UpdateTarget const& target, SemVer const& version)
{
    return "TideLoom-Player-" + version.text() + "-" + std::string(target.file_tag);
}

}

std::string lowercase_hex(unsigned char const* bytes, std::size_t size)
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

std::string package_file_name(UpdateTarget const& target, SemVer const& version)
{
    return package_stem(target, version) + "." + std::string(target.package_extension);
}

std::string partial_file_name(UpdateTarget const& target, SemVer const& version)
{
    return package_stem(target, version) + ".part";
}

std::uint64_t download_limit(std::optional<std::uint64_t> announced)
{
    if (announced && *announced < installer_size_limit)
        return *announced + 1;
    return installer_size_limit;
}

std::optional<UpdateError> download_package(UpdateFolder const& folder, std::string partial_name,
    UpdateOffer const& offer, HttpSettings http, PartialFile& file, DownloadProgress progress)
{
    http.piece_size = download_piece_size;
    PartialFileSink sink(folder.fd(), partial_name, download_limit(offer.bytes), std::move(progress));
    Status got = HttpAgent(std::move(http)).get(offer.installer_url, sink);
    file = std::move(sink.file());
    if (!got) {
        (void)file.close();
        return UpdateError::download(got.error());
    }
    if (offer.bytes && sink.written() != *offer.bytes) {
        discard_partial_file(folder, file);
        return UpdateError::checksum_mismatch();
    }
    return std::nullopt;
}

std::optional<UpdateError> install_update(Shell& shell, UpdateOffer const& offer, InstallSettings settings)
{
    UpdateTarget const& target = *settings.target;
    auto folder = UpdateFolder::open(settings.base_folder, target.folder);
    if (!folder)
        return UpdateError::download(folder.error());

    UpdateProgress progress(shell, settings.progress_window, settings.ui_language, offer.bytes);
    PartialFile partial;
    auto error = download_package(*folder, partial_file_name(target, offer.version), offer, std::move(settings.http), partial,
        [&progress](std::uint64_t written) { progress.downloaded(written); });
    std::string const package_name = package_file_name(target, offer.version);
    if (!error)
        error = verify_package(*folder, partial, package_name, offer.sha256, target.runs_the_package);
    if (error) {
        progress.finish();
        return error;
    }
    std::filesystem::path const package = folder->path() / package_name;

    if (target.runs_the_package) {
        if (!launch_installer(shell, package))
            progress.finish();
        return std::nullopt;
    }

    // A file that matches the digest may still be any package: what it says of itself is read from the
    // proven file through a descriptor of its own, and only this program's package, for this machine
    // and at the offered version, goes on.
    VerifiedPackage verified;
    error = open_verified_package(*folder, package_name, verified);
    if (!error && !settings.package_check)
        error = UpdateError::package("no way to read the package");
    if (!error) {
        Status ours = settings.package_check->check(verified.fd.get(),
            { debian_package_name, debian_architecture, offer.version.text(), settings.running_version });
        if (!ours) {
            discard_verified_package(*folder, verified);
            error = UpdateError::package(ours.error());
        }
    }
    if (error) {
        progress.finish();
        return error;
    }

    progress.installing();
    // PackageKit takes a path: right before it is asked, that path must still lead to the proven bytes.
    if (auto changed = prove_verified_package(*folder, verified, offer.sha256)) {
        progress.finish();
        return changed;
    }
    Status installed = settings.installer ? settings.installer->install(package) : Status(fail("no package installer"));
    if (!installed) {
        progress.finish();
        return UpdateError::install(installed.error());
    }
    // The new version is in place: it takes over from this process, which then ends with status 0.
    shell.restart(std::move(settings.restart_command), [&shell, window = settings.progress_window](std::string reason) {
        if (!window.empty())
            shell.set_title_suffix(window, {});
        report_update_error(UpdateError::install("cannot start the new version: " + reason));
    });
    return std::nullopt;
}

}
