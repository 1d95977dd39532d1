// Downloading, proving and installing the package: what each outcome leaves in the update folder,
// what the system's installer was handed, and whether the program starts again (Linux) or the
// installer was started (Windows).

#include "update/installer.h"
#include "update/update_check.h"

#include "../support/fake_shell.h"

#include "../support/canned_http_server.h"
#include "update_test_support.h"
#include "../support/temp_folder.h"
#include "../support/text_files.h"
#ifndef _WIN32
#include "debian_package_fixture.h"
#include "update/debian_package.h"
#endif

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

namespace tideloom {
namespace {

namespace fs = std::filesystem;
using test::CannedHttpServer;

// For literals known to parse: the result is dereferenced without a look at whether parsing
// succeeded, so a malformed text must not be passed here.
SemVer v(char const* text)
{
    return *parse_semver(text);
}

// Replaces whatever the file held. The stream is a temporary, so it is flushed and closed when the
// statement ends, and a caller may open, rename or link the path at once. The parent folder has to
// exist already; a failed open is not reported here and would show up in a later expectation.
void write_file(fs::path const& path, std::string const& content)
{
    std::ofstream(path, std::ios::binary) << content;
}

// Windows has no file modes: what the update folder and package allow is left to the folder's inherited
// access rules there.
#ifndef _WIN32
using test::file_mode;
#endif

TEST(Installer, FileNamesCarryTheWholeVersionText)
{
    // The expected Debian names are put together from the build's own architecture, so the test
    // holds on whatever machine it is compiled for. The Windows names carry no architecture and
    // are the same everywhere.
    std::string const arch(debian_architecture);
    EXPECT_EQ(package_file_name(linux_update_target, v("2.0.0")), "TideLoom-Player-2.0.0-" + arch + ".deb");
    EXPECT_EQ(partial_file_name(linux_update_target, v("2.0.0")), "TideLoom-Player-2.0.0-" + arch + ".part");
    // Both the pre-release and the build part stay in the name, so versions that differ only after
    // the plus sign do not share a file.
    EXPECT_EQ(package_file_name(linux_update_target, v("1.1.0-rc.2+b")), "TideLoom-Player-1.1.0-rc.2+b-" + arch + ".deb");
    EXPECT_EQ(package_file_name(windows_update_target, v("2.0.0")), "TideLoom-Player-2.0.0-setup.exe");
    EXPECT_EQ(partial_file_name(windows_update_target, v("2.0.0")), "TideLoom-Player-2.0.0-setup.part");
    EXPECT_EQ(package_file_name(windows_update_target, v("2.0.0+7")), "TideLoom-Player-2.0.0+7-setup.exe");
    EXPECT_EQ(partial_file_name(windows_update_target, v("1.1.0-rc.2+b")), "TideLoom-Player-1.1.0-rc.2+b-setup.part");
#if defined(__x86_64__)
    // The names above are built from the same constant they are compared with and would agree with
    // any value; this line pins the value itself for one architecture.
    EXPECT_EQ(arch, "amd64");
#endif
}

TEST(Installer, DownloadStopsOneByteAfterTheAnnouncedSizeAndNeverBeyondTheLimit)
{
    struct Case {
        std::optional<std::uint64_t> announced;
        std::uint64_t limit;
    };
    // The extra byte is what makes an overlong body noticeable: with 10 announced, 11 may arrive,
    // and 11 is not 10, where a cut at 10 would leave a prefix of the right length. 419'430'399
    // plus one just reaches the ceiling; 419'430'400 plus one would pass it and is held back. With
    // no announced size the ceiling alone applies.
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

// Built on POSIX descriptors, file modes, symbolic links and a folder given to another user; their Windows
// twins (the digest, a file in the folder's place) are in tests/windows/windows_seams_test.cpp.
#ifndef _WIN32
TEST(Installer, Sha256OfFileMatchesKnownDigestsAcrossPieces)
{
    struct Case {
        std::string content;
        char const* digest;
    };
    // The contents are 0, 3 and 1'000'000 bytes long. An empty file must give a digest and not an
    // error, and the long one is there for a digest gathered over several reads.
    Case const cases[] = {
        { "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855" },
        { "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad" },
        { std::string(1'000'000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0" },
    };
    test::TempFolder folder;
    for (auto const& c : cases) {
        // Each round reuses the name; the write truncates the file first, so nothing of the
        // previous content is hashed. The descriptor is opened afterwards and starts at offset 0.
        write_file(folder.path() / "f", c.content);
        UniqueFd fd(::open((folder.path() / "f").c_str(), O_RDONLY | O_CLOEXEC));
        auto digest = sha256_of_file(fd.get());
        ASSERT_TRUE(digest) << digest.error();
        EXPECT_EQ(*digest, c.digest) << c.content.size();
    }
}

TEST(UpdateFolder, IsCreatedPrivateAndRefusedUnlessItIsTheUsersOwnDirectory)
{
    // A row lays out the folders before the call, and the loop then opens the update folder on top
    // of them. In the lambdas the parent of the path is the application's folder, and the parent
    // of that is the cache folder.
    struct Case {
        char const* name;
        std::function<void(fs::path const&)> prepare; // given the update folder's path (cache/app/update)
        char const* error;                            // empty: opened
    };
    // An empty error promises more than a successful open: the loop also wants mode 0700 on the
    // update folder and on the application's folder. A row that starts at 0777 must therefore end
    // at 0700, which shows that existing folders are tightened and not merely accepted.
    Case const cases[] = {
        { "missing, cache folder too", [](fs::path const&) { }, "" },
        { "missing below an existing cache folder", [](fs::path const& p) { fs::create_directories(p.parent_path().parent_path()); }, "" },
        { "own, open to others", [](fs::path const& p) { fs::create_directories(p); ::chmod(p.c_str(), 0777); }, "" },
        { "a link to a directory", [](fs::path const& p) { fs::create_directories(p.string() + "-real"); fs::create_directory_symlink(p.string() + "-real", p); },
            "the update folder is not a directory" },
        { "the application's folder a link", [](fs::path const& p) {
             // The link sits one level higher here, and a real "update" directory lies behind it.
             // Following the path would find nothing odd at its end, so the row passes only if the
             // application's folder is itself looked at without following links.
             fs::path app = p.parent_path();
             fs::create_directories(app.string() + "-real/update");
             fs::create_directory_symlink(app.string() + "-real", app); },
            "the update folder is not a directory" },
        { "a file", [](fs::path const& p) { fs::create_directories(p.parent_path()); write_file(p, "x"); }, "the update folder is not a directory" },
        { "another user's", [](fs::path const& p) { fs::create_directories(p); EXPECT_EQ(::chown(p.c_str(), 65534, 65534), 0); },
            "the update folder belongs to another user" },
        // A folder above that another account owns or may write in: it could swap what lies below.
        { "the application's folder another user's", [](fs::path const& p) {
             // The update folder is created first and stays with the current user; just its parent
             // is given away. As this row runs as root, user 0, the id 65534 is certain to be a
             // different one.
             fs::create_directories(p);
             EXPECT_EQ(::chown(p.parent_path().c_str(), 65534, 65534), 0); },
            "a folder above the update folder belongs to another user" },
        { "the cache folder another user's", [](fs::path const& p) {
             // The same one level further up: both folders below the cache are the user's own, so
             // the refusal can come from the cache folder alone.
             fs::create_directories(p);
             EXPECT_EQ(::chown(p.parent_path().parent_path().c_str(), 65534, 65534), 0); },
            "a folder above the update folder belongs to another user" },
        { "the cache folder writable by others", [](fs::path const& p) {
             // Only the cache folder exists, so nothing below it can be the cause of the refusal.
             // The mode is set by chmod after creation, because the umask would take bits away
             // from a mode given at creation.
             fs::create_directories(p.parent_path().parent_path());
             ::chmod(p.parent_path().parent_path().c_str(), 0777); },
            "a folder above the update folder is writable by other users" },
        { "the cache folder writable by its group", [](fs::path const& p) {
             // 0770 gives nothing to the world, yet write permission for the group is enough to be
             // refused, with the same text as 0777.
             fs::create_directories(p.parent_path().parent_path());
             ::chmod(p.parent_path().parent_path().c_str(), 0770); },
            "a folder above the update folder is writable by other users" },
        { "the application's folder own, open to others", [](fs::path const& p) {
             // The counterpart of the two rows above: the same 0777 one level lower is no reason
             // to refuse. The application's folder is brought to 0700 like the update folder,
             // while the cache folder's mode is only judged.
             fs::create_directories(p);
             ::chmod(p.parent_path().c_str(), 0777); }, "" },
    };
    for (auto const& c : cases) {
        // Rows are picked by the words in their name. A new row that calls chown has to contain
        // "another user's", or its chown expectation fails for everyone but root.
        if (std::string(c.name).find("another user's") != std::string::npos && ::geteuid() != 0)
            continue; // only root can give a folder away
        test::TempFolder temp;
        // The cache folder is named but not created, so the first row really starts with nothing
        // there.
        fs::path cache = temp.path() / "cache";
        fs::path path = cache / "tv.tideloom.Player" / "update";
        c.prepare(path);
        auto folder = UpdateFolder::open(cache, linux_update_target.folder);
        if (std::string(c.error).empty()) {
            ASSERT_TRUE(folder) << c.name << ": " << folder.error();
            EXPECT_EQ(folder->path(), path);
            EXPECT_EQ(file_mode(path), 0700u) << c.name;
            EXPECT_EQ(file_mode(path.parent_path()), 0700u) << c.name;
        } else {
            ASSERT_FALSE(folder) << c.name;
            EXPECT_EQ(folder.error(), c.error) << c.name;
        }
    }
    // Made by the program, the application's folder is private too.
    test::TempFolder temp;
    ASSERT_TRUE(UpdateFolder::open(temp.path() / "cache", linux_update_target.folder));
    EXPECT_EQ(file_mode(temp.path() / "cache" / "tv.tideloom.Player"), 0700u);
}

#endif

TEST(PartialFile, OnlyOneDownloadAtATimeWritesIt)
{
    test::TempFolder temp;
    // The base folder is the temporary folder itself and the name has a single level, so no
    // application folder lies between them.
    auto folder = UpdateFolder::open(temp.path(), "update");
    ASSERT_TRUE(folder) << folder.error();
    fs::path const path = folder->path() / "p.part";
    // The old content is there so that the emptying can be seen; with no file beforehand, the
    // empty text below would prove nothing.
    write_file(path, "an interrupted download");

    auto first = PartialFile::create(folder->fd(), "p.part");
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(test::read_text(path), ""); // emptied: never resumed
    // Written straight to the descriptor with no stream buffer in between, so the text can be read
    // back while the file is still open.
    ASSERT_EQ(::write(first->fd(), "first", 5), 5);

    // A second download of the same file, in this or another process, is refused and writes nothing.
    auto second = PartialFile::create(folder->fd(), "p.part");
    // `first` has to be alive and open at this point, since its hold on the file is what causes
    // the refusal. That "first" can still be read afterwards shows the second attempt was turned
    // away before it emptied anything.
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), "another download of this update is under way");
    EXPECT_EQ(test::read_text(path), "first");

    // Closing is what ends the claim: `first` is still in scope when the third attempt succeeds.
    // That attempt empties the file again, so the five bytes written above are gone.
    ASSERT_TRUE(first->close());
    auto third = PartialFile::create(folder->fd(), "p.part");
    ASSERT_TRUE(third) << third.error();
    EXPECT_EQ(test::read_text(path), "");
}

// Links of either kind; hard links and their counts are POSIX's.
#ifndef _WIN32
TEST(PartialFile, IsAlwaysANewFileAndALinkInItsPlaceIsNeverWrittenThrough)
{
    struct Case {
        char const* name;
        // A plain function pointer, so the rows' lambdas cannot capture anything and get both
        // paths as arguments.
        void (*link)(fs::path const& target, fs::path const& at);
    };
    Case const cases[] = {
        { "a symbolic link", [](fs::path const& target, fs::path const& at) { fs::create_symlink(target, at); } },
        { "a hard link", [](fs::path const& target, fs::path const& at) { fs::create_hard_link(target, at); } },
    };
    for (auto const& c : cases) {
        test::TempFolder temp;
        auto folder = UpdateFolder::open(temp.path(), "update");
        ASSERT_TRUE(folder) << folder.error();
        // The link's target lies in the same folder as the link, hence on the same file system,
        // without which the hard link could not be made.
        fs::path const elsewhere = folder->path() / "the user's file";
        write_file(elsewhere, "keep");
        c.link(elsewhere, folder->path() / "p.part");

        auto file = PartialFile::create(folder->fd(), "p.part");
        ASSERT_TRUE(file) << c.name << ": " << file.error();
        // The decisive write: had the old name been opened and truncated, these eight bytes would
        // have landed in the user's file through either kind of link.
        ASSERT_EQ(::write(file->fd(), "download", 8), 8) << c.name;
        ASSERT_TRUE(file->close());
        EXPECT_EQ(test::read_text(elsewhere), "keep") << c.name;
        EXPECT_EQ(test::read_text(folder->path() / "p.part"), "download") << c.name;
        // For the hard link the count was 2 after the setup and must be back at 1: the name was
        // taken off the old file and a new file made under it. In the symbolic link's row it is 1
        // all along, and the next check is the telling one.
        EXPECT_EQ(fs::hard_link_count(elsewhere), 1u) << c.name;
        EXPECT_FALSE(fs::is_symlink(folder->path() / "p.part")) << c.name;
        EXPECT_EQ(file_mode(folder->path() / "p.part"), 0600u) << c.name;
    }
}

#endif

struct InstallBench {
    test::TempFolder temp;
    CannedHttpServer server;
    FakeShell shell;
    test::StandInInstaller installer;
    test::StandInPackageCheck package_check;
    UpdateTarget const* target = &linux_update_target;
    fs::path folder = temp.path() / "cache" / "tv.tideloom.Player" / "update";
    test::RecordingInstaller program { temp.path() / "installer-arguments" };
    // What the server offers: a small package (one piece, shorter than the early-closing answer says it
    // is), which the stand-in installer takes; the Windows flow offers the recording installer instead.
    std::string body = "a package for the stand-in installer";
    std::vector<std::string> const command { "tideloom-player", "--an-argument" };

    // Both answers default to success. The installer's comes first, so a test that wants just the
    // package check to refuse passes an empty one before it.
    explicit InstallBench(Status answer = {}, Status check_answer = {}) : installer(std::move(answer)), package_check(std::move(check_answer)) { }

    // To be called before the server's answer is set and before offer(), package() or partial(),
    // since the target, the folder and the body they are made from all change here.
    void use_windows_flow()
    {
        target = &windows_update_target;
        // On Windows the update folder lies directly below the base folder, without the
        // application's folder that the Linux path has in between.
        folder = temp.path() / "cache" / "TideLoomPlayerUpdate";
        body = program.bytes();
    }
    // The version is the one offer() always uses, and target and folder are read at the time of
    // the call, so these two paths follow a switch to the Windows flow.
    fs::path package() const { return folder / package_file_name(*target, v("2.0.0")); }
    fs::path partial() const { return folder / partial_file_name(*target, v("2.0.0")); }

    UpdateOffer offer(std::optional<std::uint64_t> bytes, std::string digest = {})
    {
        // An empty digest stands for the right one, worked out from the body as it is now: a test
        // that changes the body must do so before asking for the offer. A test that serves
        // something other than the body has to pass that content's digest itself.
        return UpdateOffer { v("2.0.0"), server.url("/package"), digest.empty() ? test::sha256_hex(body) : digest, bytes };
    }

    // No error does not by itself mean success: a successor or an installer that cannot be started
    // also gives none. Tests that tell these apart look at the shell's exit code too.
    std::optional<UpdateError> install(UpdateOffer const& offer)
    {
        InstallSettings settings;
        settings.target = target;
        settings.base_folder = temp.path() / "cache";
        settings.http = update_http_settings("1.0.4");
        settings.installer = &installer;
        settings.package_check = &package_check;
        settings.running_version = "1.0.4";
        settings.restart_command = command;
        settings.progress_window = "main";
        return install_update(shell, offer, std::move(settings));
    }
};

TEST(InstallUpdate, AVerifiedPackageGoesToTheInstallerAndTheProgramStartsAgain)
{
    InstallBench bench;
    bench.server.answer("/package", CannedHttpServer::ok(bench.body));
    fs::create_directories(bench.folder);
    // Leftovers under both names: the package must be replaced and the partial file begun anew, so
    // the old text would show in the final file if either were kept or appended to.
    write_file(bench.package(), "an older download of the same version");
    write_file(bench.partial(), "an interrupted download");

    auto error = bench.install(bench.offer(bench.body.size()));

    ASSERT_FALSE(error) << error->text();
    auto requests = bench.installer.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].package, bench.package());
    EXPECT_EQ(requests[0].sha256, test::sha256_hex(bench.body));
    // Before that, the package's own description was held to this program, this machine, the offer.
    std::vector<std::vector<std::string>> const asked { { "tideloom-player", std::string(debian_architecture), "2.0.0", "1.0.4" } };
    // A single inner list means the check ran once. The offered version comes before the running
    // one.
    EXPECT_EQ(bench.package_check.expected(), asked);
    EXPECT_EQ(bench.shell.restarted_with, bench.command);
    EXPECT_EQ(bench.shell.exit_code, 0);
    EXPECT_EQ(test::read_text(bench.package()), bench.body);
#ifndef _WIN32
    EXPECT_EQ(file_mode(bench.package()), 0600u); // the installer reads it; nobody runs it
#endif
    EXPECT_FALSE(fs::exists(bench.partial()));
    // The title told the user, and is not given back: the window goes with the program.
    std::vector<std::string> const shown { " — Downloading update… 0%", " — Downloading update… 100%", " — Installing update…" };
    // The percentages come from the size in the offer: 0 at the start and 100 after the single
    // piece this small body arrives in. Without a size the same title is shown with no number.
    EXPECT_EQ(bench.shell.title_suffixes, shown);
}

TEST(InstallUpdate, AFailedOrCancelledInstallKeepsTheVerifiedPackageAndTheProgram)
{
    struct Case {
        char const* name;
        Status answer;
        std::optional<std::string> restart_failure;
        std::string error; // empty: the line is written by the shell's restart failure
    };
    // Whatever the installer says is passed on word for word behind "update install: "; a
    // cancellation by the user is reported in the same way as a failure.
    Case const cases[] = {
        { "cancelled", fail("cancelled"), std::nullopt, "update install: cancelled" },
        { "failed", fail("Failed to install: dependency problems"), std::nullopt, "update install: Failed to install: dependency problems" },
        { "no PackageKit", fail("PackageKit is not available: the name has no owner"), std::nullopt,
            "update install: PackageKit is not available: the name has no owner" },
    };
    for (auto const& c : cases) {
        InstallBench bench(c.answer);
        bench.server.answer("/package", CannedHttpServer::ok(bench.body));
        auto error = bench.install(bench.offer(std::nullopt));
        ASSERT_TRUE(error) << c.name;
        EXPECT_EQ(error->text(), c.error) << c.name;
        EXPECT_EQ(bench.installer.requests().size(), 1u) << c.name;
        // The package had been proven before the installer was asked, so its refusal does not cost
        // the download: the file stays under its final name.
        EXPECT_EQ(test::read_text(bench.package()), bench.body) << c.name;
        EXPECT_FALSE(bench.shell.restarted_with) << c.name;
        EXPECT_FALSE(bench.shell.exit_code) << c.name;
        // The closing empty suffix gives the window its plain title back, which is needed here
        // because the program goes on running.
        std::vector<std::string> const shown { " — Downloading update…", " — Installing update…", "" };
        EXPECT_EQ(bench.shell.title_suffixes, shown) << c.name;
    }
}

TEST(InstallUpdate, ASuccessorThatCannotStartIsOneLineAndTheProgramKeepsRunning)
{
    InstallBench bench;
    // The download and the installer both succeed in this test; the start of the new version is
    // the one step that fails.
    bench.shell.fail_restart = "Failed to execute child process (No such file or directory)";
    bench.server.answer("/package", CannedHttpServer::ok(bench.body));
    testing::internal::CaptureStderr();
    auto error = bench.install(bench.offer(std::nullopt));
    std::string const printed = testing::internal::GetCapturedStderr();
    // The package is installed by now, so the caller gets no error. The failure is told on stderr
    // instead, and comparing the whole capture makes sure that this one line is all that was
    // printed.
    EXPECT_FALSE(error);
    EXPECT_EQ(printed, "TideLoom: update install: cannot start the new version: Failed to execute child process (No such file or directory)\n");
    // No exit code was set: without a successor the running program must not end.
    EXPECT_FALSE(bench.shell.exit_code);
    EXPECT_EQ(bench.shell.title_suffixes.back(), "");
}

TEST(InstallUpdate, TheWindowsFlowStartsTheVerifiedInstallerWithItsArgumentsAndEnds)
{
    InstallBench bench;
    bench.use_windows_flow();
    bench.server.answer("/package", CannedHttpServer::ok(bench.body));
    fs::create_directories(bench.folder);
    write_file(bench.package(), "an older download of the same version");

    auto error = bench.install(bench.offer(bench.body.size()));

    ASSERT_FALSE(error) << error->text();
    // The installer runs as a process of its own, so its record of the run is waited for before
    // anything is compared.
    auto run = bench.program.wait_for_run();
    ASSERT_TRUE(run);
    EXPECT_EQ(run->program, bench.package());
    EXPECT_EQ(run->arguments, (std::vector<std::string> { "/P", "/UPDATE", "/R" }));
    EXPECT_EQ(bench.shell.exit_code, 0);
    EXPECT_EQ(test::read_text(bench.package()), bench.body);
#ifndef _WIN32
    // This package is itself executed and needs the owner's execute bit; the Debian package, which
    // is merely read, stays at 0600.
    EXPECT_EQ(file_mode(bench.package()), 0700u);
#endif
    EXPECT_FALSE(fs::exists(bench.partial()));
    // The system's package installer has no part in this flow, even when the test runs on Linux.
    EXPECT_TRUE(bench.installer.requests().empty());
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
    // Taken from a throwaway bench: every bench starts with the same body, so answers made from
    // this copy match the digest that each round's offer() works out.
    std::string const body = InstallBench().body;
    // 64 hexadecimal digits: well formed as a digest, and wrong only in its value.
    std::string const wrong_digest(64, 'e');
    // In the two size rows the digest is that of the real body, so the size must be part of the
    // proof: a complete body announced as one byte longer is still a mismatch. The last row breaks
    // off in transfer: 1000 bytes were promised and 36 came, which leaves 964 in the message. That
    // partial file stays, while one that arrived whole but failed the proof is deleted.
    Case const cases[] = {
        { "not found", "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", std::nullopt, "",
            "update download: The requested URL returned error: 404", std::nullopt },
        { "body shorter than announced", CannedHttpServer::ok(body), body.size() + 1, "", "update checksum mismatch", std::nullopt },
        { "body longer than announced", CannedHttpServer::ok(body + "tail"), body.size(), "", "update checksum mismatch", std::nullopt },
        { "digest differs", CannedHttpServer::ok(body), body.size(), wrong_digest, "update checksum mismatch", std::nullopt },
        { "digest differs, no size", CannedHttpServer::ok(body), std::nullopt, wrong_digest, "update checksum mismatch", std::nullopt },
        { "connection closes early", "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + body, std::nullopt, "",
            "update download: transfer closed with " + std::to_string(1000 - body.size()) + " bytes remaining to read", body },
    };
    for (auto const& c : cases) {
        InstallBench bench;
        bench.server.answer("/package", c.answer);
        auto error = bench.install(bench.offer(c.bytes, c.digest));
        ASSERT_TRUE(error) << c.name;
        EXPECT_EQ(error->text(), c.error) << c.name;
        // Existence is compared before the content, so an empty partial file left behind would not
        // pass for a missing one.
        EXPECT_EQ(fs::exists(bench.partial()), c.partial.has_value()) << c.name;
        if (c.partial) {
            EXPECT_EQ(test::read_text(bench.partial()), *c.partial) << c.name;
        }
        EXPECT_FALSE(fs::exists(bench.package())) << c.name;
        EXPECT_TRUE(bench.installer.requests().empty()) << c.name;
        EXPECT_FALSE(bench.shell.exit_code) << c.name;
        EXPECT_EQ(bench.shell.title_suffixes.back(), "") << c.name;
    }
}

TEST(InstallUpdate, FileErrorsKeepWhatTheyCannotReplace)
{
    // The system's word for a folder where a file was to be opened or renamed to.
#ifdef _WIN32
    std::string const folder_in_the_way = windows_error_text(ERROR_ACCESS_DENIED);
#else
    // The text of EISDIR, expected for either obstacle, the one at creation and the one at the
    // rename.
    std::string const folder_in_the_way = "Is a directory";
#endif
    // A folder in the way of the partial file: it cannot be created, and stays as it was.
    {
        InstallBench bench;
        bench.server.answer("/package", CannedHttpServer::ok(bench.body));
        // The folder is not empty, so it cannot be cleared away by a plain removal, and finding
        // "inside" afterwards shows that it was left untouched.
        fs::create_directories(bench.partial() / "inside");
        auto error = bench.install(bench.offer(std::nullopt));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->text(), "update download: cannot create the installer file: " + folder_in_the_way);
        EXPECT_TRUE(fs::exists(bench.partial() / "inside"));
    }
    // A folder in the way of the package: the rename fails and the proven partial file stays.
    {
        InstallBench bench;
        bench.server.answer("/package", CannedHttpServer::ok(bench.body));
        fs::create_directories(bench.package() / "inside");
        auto error = bench.install(bench.offer(bench.body.size()));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->text(), "update download: cannot rename the installer: " + folder_in_the_way);
        // The partial file holds the full body because the proof comes before the rename: when
        // that last step fails, the finished download is still there.
        EXPECT_EQ(test::read_text(bench.partial()), bench.body);
        EXPECT_FALSE(bench.shell.exit_code);
    }
}

TEST(InstallUpdate, ASecondDownloadOfTheSameVersionMeanwhileIsRefusedAndLeavesTheFirstAlone)
{
    InstallBench bench;
    bench.server.answer("/package", CannedHttpServer::ok(bench.body));
    fs::create_directories(bench.folder);
    write_file(bench.partial(), "the other download so far");
    auto folder = UpdateFolder::open(bench.temp.path() / "cache", linux_update_target.folder);
    ASSERT_TRUE(folder) << folder.error();
    // Built from the bench's own partial name, so it claims exactly the file that install() will
    // want. `other` must stay open until the call has returned, or there would be nothing to
    // collide with.
    auto other = PartialFile::create(folder->fd(), path_text(bench.partial().filename()));
    ASSERT_TRUE(other) << other.error();
    ASSERT_EQ(::write(other->fd(), "the other", 9), 9);

    auto error = bench.install(bench.offer(std::nullopt));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->text(), "update download: another download of this update is under way");
    // The nine bytes of the other download and nothing else: the text written at first was emptied
    // by its own create, and the refused install neither truncated nor appended.
    EXPECT_EQ(test::read_text(bench.partial()), "the other");
    EXPECT_TRUE(bench.installer.requests().empty());
}

TEST(InstallUpdate, AnInstallerThatCannotStartLeavesTheProgramRunningSilently)
{
    InstallBench bench;
    bench.use_windows_flow();
    std::string not_a_program = "MZ this is no program for this system";
    bench.server.answer("/package", CannedHttpServer::ok(not_a_program));
    // Size and digest are those of the served text, so the download is proven in full and the
    // failure can come only from starting the file.
    auto error = bench.install(bench.offer(not_a_program.size(), test::sha256_hex(not_a_program)));
    // Silence is the point here: no error comes back, and the missing exit code is the sign that
    // the program goes on. The message is evaluated only when the expectation fails, that is, when
    // there is an error to read.
    EXPECT_FALSE(error) << error->text();
    EXPECT_FALSE(bench.shell.exit_code);
    EXPECT_EQ(test::read_text(bench.package()), not_a_program);
}

TEST(InstallUpdate, APackageThatIsNotThisProgramsIsDeletedAndNeverHandedOver)
{
    // The empty first answer leaves the installer willing, so the empty request list below is due
    // to the package check.
    InstallBench bench({}, fail("another package than tideloom-player"));
    bench.server.answer("/package", CannedHttpServer::ok(bench.body));
    auto error = bench.install(bench.offer(bench.body.size()));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->text(), "update package: another package than tideloom-player");
    EXPECT_EQ(bench.package_check.expected().size(), 1u);
    EXPECT_TRUE(bench.installer.requests().empty());
    // Unlike after a failed install, nothing is kept: a package refused by its own description is
    // removed although its digest was right.
    EXPECT_FALSE(fs::exists(bench.package()));
    EXPECT_FALSE(fs::exists(bench.partial()));
    EXPECT_FALSE(bench.shell.exit_code);
    EXPECT_EQ(bench.shell.title_suffixes.back(), "");
}

// Files changed under an open descriptor and renamed over one: POSIX's sharing rules.
#ifndef _WIN32
TEST(InstallUpdate, APackageChangedAfterItWasProvenIsNotHandedOver)
{
    struct Case {
        char const* name;
        void (*change)(fs::path const& package);
        char const* error;
    };
    // Each row defeats a different check. The first overwrites one byte without truncating, so the
    // size stays the same and only a fresh digest can tell. In the second, the proven file is
    // intact but its name now leads to another one. In the third, name and content are both right,
    // and the additional link is what gives it away.
    Case const cases[] = {
        { "written over in place", [](fs::path const& package) { std::ofstream(package, std::ios::binary | std::ios::in) << "X"; },
            "update checksum mismatch" },
        { "another file renamed into its place", [](fs::path const& package) {
             write_file(package.string() + ".other", "another package");
             fs::rename(package.string() + ".other", package); },
            "update download: the package was moved after it was proven" },
        { "a second name given to it", [](fs::path const& package) { fs::create_hard_link(package, package.string() + ".second"); },
            "update download: the package was moved after it was proven" },
    };
    for (auto const& c : cases) {
        InstallBench bench;
        bench.server.answer("/package", CannedHttpServer::ok(bench.body));
        bench.package_check.meanwhile = [&bench, &c] { c.change(bench.package()); };
        auto error = bench.install(bench.offer(bench.body.size()));
        ASSERT_TRUE(error) << c.name;
        EXPECT_EQ(error->text(), c.error) << c.name;
        EXPECT_TRUE(bench.installer.requests().empty()) << c.name;
        EXPECT_FALSE(bench.shell.exit_code) << c.name;
    }
}

// The real check, on packages made by dpkg-deb: what each refusal writes and that nothing is installed.
TEST(InstallUpdate, DebiansToolsDecideWhichVerifiedFilesAreInstalled)
{
    std::string const arch(debian_architecture);
    struct Case {
        char const* name;
        test::DebianControl control;
        std::string error; // empty: installed
    };
    // The second row is right in version and architecture and wrong in name alone. The third is
    // older than the running 1.0.4 and also differs from the offered 2.0.0; the expected text
    // shows that the comparison with the offer is the one that speaks.
    Case const cases[] = {
        { "this program's", { "tideloom-player", "2.0.0", arch }, "" },
        { "another name", { "bash", "2.0.0", arch }, "update package: another package than tideloom-player" },
        { "older than running", { "tideloom-player", "1.0.3", arch }, "update package: its version is not the manifest's" },
    };
    for (auto const& c : cases) {
        InstallBench bench;
        DpkgPackageCheck check;
        // The body has to be replaced before the answer and the offer are made, because served
        // bytes, size and digest all derive from it.
        bench.body = test::debian_package(bench.temp.path(), c.control);
        // An empty body is taken as a package that could not be built; going on would test an
        // empty download instead.
        ASSERT_FALSE(bench.body.empty()) << c.name;
        bench.server.answer("/package", CannedHttpServer::ok(bench.body));
        InstallSettings settings;
        settings.target = bench.target;
        settings.base_folder = bench.temp.path() / "cache";
        settings.http = update_http_settings("1.0.4");
        settings.installer = &bench.installer;
        settings.package_check = &check;
        settings.running_version = "1.0.4";
        auto error = install_update(bench.shell, bench.offer(bench.body.size()), std::move(settings));
        EXPECT_EQ(error ? error->text() : "", c.error) << c.name;
        EXPECT_EQ(bench.installer.requests().size(), c.error.empty() ? 1u : 0u) << c.name;
    }
}

#endif

// A symbolic link to a directory.
#ifndef _WIN32
TEST(InstallUpdate, AFolderThatIsNotTheUsersOwnStopsBeforeAnyRequest)
{
    InstallBench bench;
    // Everything above is a real directory, so the link in the last place is the only thing to
    // object to.
    fs::create_directories(bench.folder.parent_path());
    fs::create_directory(bench.temp.path() / "elsewhere");
    fs::create_directory_symlink(bench.temp.path() / "elsewhere", bench.folder);
    auto error = bench.install(bench.offer(std::nullopt));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->text(), "update download: the update folder is not a directory");
    // No request at all: the folder is judged before the network is used. That the link's target
    // stays empty shows nothing was written through it either.
    EXPECT_TRUE(bench.server.requests().empty());
    EXPECT_TRUE(fs::is_empty(bench.temp.path() / "elsewhere"));
}

#endif

}
}
