// Downloading, proving and starting the installer: what each outcome leaves in the update folder and
// whether anything was started.

#include "update/installer.h"
#include "update/update_check.h"

#include "shell/fake/fake_shell.h"

#include "canned_http_server.h"
#include "update_test_support.h"
#include "../support/temp_folder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

namespace tideloom {
namespace {

namespace fs = std::filesystem;
using test::CannedHttpServer;

SemVer v(char const* text)
{
    return *parse_semver(text);
}

void write_file(fs::path const& path, std::string const& content)
{
    std::ofstream(path, std::ios::binary) << content;
}

unsigned mode_of(fs::path const& path)
{
    struct stat info {};
    ::lstat(path.c_str(), &info);
    return info.st_mode & 07777;
}

TEST(Installer, FileNamesCarryTheWholeVersionText)
{
    EXPECT_EQ(installer_file_name(v("2.0.0")), "TideLoom-Player-2.0.0-setup.exe");
    EXPECT_EQ(partial_file_name(v("2.0.0")), "TideLoom-Player-2.0.0-setup.part");
    EXPECT_EQ(installer_file_name(v("2.0.0+7")), "TideLoom-Player-2.0.0+7-setup.exe");
    EXPECT_EQ(partial_file_name(v("1.1.0-rc.2+b")), "TideLoom-Player-1.1.0-rc.2+b-setup.part");
}

TEST(Installer, DownloadStopsOneByteAfterTheAnnouncedSizeAndNeverBeyondTheLimit)
{
    struct Case {
        std::optional<std::uint64_t> announced;
        std::uint64_t limit;
    };
    Case const cases[] = {
        { std::nullopt, 419'430'400 },
        { 1, 2 },
        { 10, 11 },
        { 419'430'399, 419'430'400 },
        { 419'430'400, 419'430'400 },
    };
    for (auto const& c : cases)
        EXPECT_EQ(download_limit(c.announced), c.limit) << (c.announced ? std::to_string(*c.announced) : "none");
}

TEST(Installer, Sha256OfFileMatchesKnownDigestsAcrossPieces)
{
    struct Case {
        std::string content;
        char const* digest;
    };
    Case const cases[] = {
        { "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855" },
        { "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad" },
        { std::string(1'000'000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0" },
    };
    test::TempFolder folder;
    for (auto const& c : cases) {
        write_file(folder.path() / "f", c.content);
        int fd = ::open((folder.path() / "f").c_str(), O_RDONLY | O_CLOEXEC);
        auto digest = sha256_of_file(fd);
        ::close(fd);
        ASSERT_TRUE(digest) << digest.error();
        EXPECT_EQ(*digest, c.digest) << c.content.size();
    }
}

TEST(UpdateFolder, IsCreatedPrivateAndRefusedUnlessItIsTheUsersOwnDirectory)
{
    struct Case {
        char const* name;
        std::function<void(fs::path const&)> prepare; // given the folder's path
        char const* error;                            // empty: opened
    };
    Case const cases[] = {
        { "missing", [](fs::path const&) { }, "" },
        { "own, open to others", [](fs::path const& p) { fs::create_directory(p); ::chmod(p.c_str(), 0777); }, "" },
        { "a link to a directory", [](fs::path const& p) { fs::create_directory(p.string() + "-real"); fs::create_directory_symlink(p.string() + "-real", p); },
            "the update folder is not a directory" },
        { "a file", [](fs::path const& p) { write_file(p, "x"); }, "the update folder is not a directory" },
        { "another user's", [](fs::path const& p) { fs::create_directory(p); (void)::chown(p.c_str(), 65534, 65534); },
            "the update folder belongs to another user" },
    };
    for (auto const& c : cases) {
        if (std::string(c.name) == "another user's" && ::geteuid() != 0)
            continue; // only root can give a folder away
        test::TempFolder temp;
        fs::path path = temp.path() / "tmp" / update_folder_name;
        fs::create_directories(path.parent_path());
        c.prepare(path);
        auto folder = UpdateFolder::open(temp.path() / "tmp");
        if (std::string(c.error).empty()) {
            ASSERT_TRUE(folder) << c.name << ": " << folder.error();
            EXPECT_EQ(folder->path(), path);
            EXPECT_EQ(mode_of(path), 0700u) << c.name;
        } else {
            ASSERT_FALSE(folder) << c.name;
            EXPECT_EQ(folder.error(), c.error) << c.name;
        }
    }
}

struct InstallBench {
    test::TempFolder temp;
    CannedHttpServer server;
    FakeShell shell;
    fs::path record = temp.path() / "installer-arguments";
    fs::path folder = temp.path() / "tmp" / update_folder_name;
    fs::path installer = folder / "TideLoom-Player-2.0.0-setup.exe";
    fs::path partial = folder / "TideLoom-Player-2.0.0-setup.part";
    std::string script = test::recording_installer(record);

    UpdateOffer offer(std::optional<std::uint64_t> bytes, std::string digest = {})
    {
        return UpdateOffer { v("2.0.0"), server.url("/setup.exe"), digest.empty() ? test::sha256_hex(script) : digest, bytes };
    }

    std::optional<UpdateError> install(UpdateOffer const& offer)
    {
        return install_update(shell, offer, { temp.path() / "tmp", update_http_settings("1.0.4") });
    }
};

TEST(InstallUpdate, AVerifiedInstallerIsStartedWithItsArgumentsAndTheProgramEnds)
{
    InstallBench bench;
    bench.server.answer("/setup.exe", CannedHttpServer::ok(bench.script));
    fs::create_directories(bench.folder);
    write_file(bench.installer, "an older download of the same version");
    write_file(bench.partial, "an interrupted download");

    auto error = bench.install(bench.offer(bench.script.size()));

    ASSERT_FALSE(error) << error->text();
    ASSERT_TRUE(test::wait_for_file(bench.record));
    EXPECT_EQ(test::read_text(bench.record), "/P\n/UPDATE\n/R\n");
    EXPECT_EQ(bench.shell.exit_code, 0);
    EXPECT_EQ(test::read_text(bench.installer), bench.script);
    EXPECT_EQ(mode_of(bench.installer), 0700u);
    EXPECT_FALSE(fs::exists(bench.partial));
}

TEST(InstallUpdate, EachFailureGivesItsErrorAndLeavesTheTableOfFiles)
{
    struct Case {
        char const* name;
        std::string answer;
        std::optional<std::uint64_t> bytes;
        std::string digest; // empty: the right one
        std::string error;
        std::optional<std::string> partial; // what the partial file holds afterwards; nothing: no file
    };
    std::string const script = InstallBench().script;
    std::string const wrong_digest(64, 'e');
    Case const cases[] = {
        { "not found", "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", std::nullopt, "",
            "update download: The requested URL returned error: 404", std::nullopt },
        { "body shorter than announced", CannedHttpServer::ok(script), script.size() + 1, "", "update checksum mismatch", std::nullopt },
        { "body longer than announced", CannedHttpServer::ok(script + "tail"), script.size(), "", "update checksum mismatch", std::nullopt },
        { "digest differs", CannedHttpServer::ok(script), script.size(), wrong_digest, "update checksum mismatch", std::nullopt },
        { "digest differs, no size", CannedHttpServer::ok(script), std::nullopt, wrong_digest, "update checksum mismatch", std::nullopt },
        { "connection closes early", "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + script, std::nullopt, "",
            "update download: transfer closed with " + std::to_string(1000 - script.size()) + " bytes remaining to read", script },
    };
    for (auto const& c : cases) {
        InstallBench bench;
        bench.server.answer("/setup.exe", c.answer);
        auto error = bench.install(bench.offer(c.bytes, c.digest));
        ASSERT_TRUE(error) << c.name;
        EXPECT_EQ(error->text(), c.error) << c.name;
        EXPECT_EQ(fs::exists(bench.partial), c.partial.has_value()) << c.name;
        if (c.partial) {
            EXPECT_EQ(test::read_text(bench.partial), *c.partial) << c.name;
        }
        EXPECT_FALSE(fs::exists(bench.installer)) << c.name;
        EXPECT_FALSE(bench.shell.exit_code) << c.name;
    }
}

TEST(InstallUpdate, FileErrorsKeepWhatTheyCannotReplace)
{
    // A folder in the way of the partial file: it cannot be created, and stays as it was.
    {
        InstallBench bench;
        bench.server.answer("/setup.exe", CannedHttpServer::ok(bench.script));
        fs::create_directories(bench.partial / "inside");
        auto error = bench.install(bench.offer(std::nullopt));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->text(), "update download: cannot create the installer file: Is a directory");
        EXPECT_TRUE(fs::exists(bench.partial / "inside"));
    }
    // A folder in the way of the installer: the rename fails and the proven partial file stays.
    {
        InstallBench bench;
        bench.server.answer("/setup.exe", CannedHttpServer::ok(bench.script));
        fs::create_directories(bench.installer / "inside");
        auto error = bench.install(bench.offer(bench.script.size()));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->text(), "update download: cannot rename the installer: Is a directory");
        EXPECT_EQ(test::read_text(bench.partial), bench.script);
        EXPECT_FALSE(bench.shell.exit_code);
    }
}

TEST(InstallUpdate, AnInstallerThatCannotStartLeavesTheProgramRunningSilently)
{
    InstallBench bench;
    std::string not_a_program = "MZ this is no program for this system";
    bench.server.answer("/setup.exe", CannedHttpServer::ok(not_a_program));
    auto error = bench.install(bench.offer(not_a_program.size(), test::sha256_hex(not_a_program)));
    EXPECT_FALSE(error) << error->text();
    EXPECT_FALSE(bench.shell.exit_code);
    EXPECT_EQ(test::read_text(bench.installer), not_a_program);
}

TEST(InstallUpdate, AFolderThatIsNotTheUsersOwnStopsBeforeAnyRequest)
{
    InstallBench bench;
    fs::create_directories(bench.folder.parent_path());
    fs::create_directory(bench.temp.path() / "elsewhere");
    fs::create_directory_symlink(bench.temp.path() / "elsewhere", bench.folder);
    auto error = bench.install(bench.offer(std::nullopt));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->text(), "update download: the update folder is not a directory");
    EXPECT_TRUE(bench.server.requests().empty());
    EXPECT_TRUE(fs::is_empty(bench.temp.path() / "elsewhere"));
}

}
}
