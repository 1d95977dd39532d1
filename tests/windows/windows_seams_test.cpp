// The Windows build's own pieces, run under Wine: loading libraries, the per-user folder and its atomic
// writes, the timing log's bytes, the mpv IPC pipe rule, SHA-256, the update folder and file, and the
// update's installer started with its arguments.

#include "support/test_paths.h"
#include "base/dynamic_library.h"
#include "base/path_text.h"
#include "player/libmpv.h"
#include "player/player_settings.h"
#include "records/timing_log.h"
#include "records/user_folder.h"
#include "records/window_state.h"
#include "update/installer.h"
#include "update/update_check.h"
#include "update/update_platform.h"

#include "support/canned_http_server.h"
#include "support/fake_shell.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

namespace tideloom {
namespace {

namespace fs = std::filesystem;
using test::CannedHttpServer;
using test::ScopedEnv;
using test::TempFolder;

// Binary mode keeps carriage returns visible to the tests. A file that cannot be opened reads as
// an empty string, so a caller that must tell the two apart has to check for itself.
std::string read_bytes(fs::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces what the file held, byte for byte. The stream closes on return, so the file can be
// opened again at once; the folder must already exist.
void write_bytes(fs::path const& path, std::string const& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

// The files of a folder, by name.
std::vector<std::string> names_in(fs::path const& folder)
{
    std::vector<std::string> names;
    for (auto const& entry : fs::directory_iterator(folder))
        names.push_back(path_text(entry.path().filename()));
    // A directory iterator promises no order, so the names are sorted to make the comparison with
    // an expected list dependable.
    std::sort(names.begin(), names.end());
    return names;
}

TEST(WindowsLibrary, LoadsByPathAndTellsAMissingLibraryFromABrokenOne)
{
    auto fake = DynamicLibrary::open(test::fake_libmpv_file());
    ASSERT_TRUE(fake) << fake.error();
    EXPECT_TRUE((*fake)->symbol("mpv_create"));
    // The error has to begin with the symbol's name, so a message tells which function the library
    // lacks.
    auto missing_symbol = (*fake)->symbol("no_such_function");
    ASSERT_FALSE(missing_symbol);
    EXPECT_TRUE(missing_symbol.error().starts_with("no_such_function: ")) << missing_symbol.error();

    auto absent = DynamicLibrary::open("tideloom-no-such-library.dll");
    ASSERT_FALSE(absent);
    EXPECT_TRUE(absent.error().starts_with(library_absent_prefix("tideloom-no-such-library.dll"))) << absent.error();

    // A file that is there but is no library is not "absent".
    TempFolder temp;
    // The loader finds this file but cannot load it. The error is then compared with the absent
    // prefix for the very same path, so a difference in the path cannot make the check pass.
    write_bytes(temp.path() / "libmpv-2.dll", "not a library");
    auto broken = DynamicLibrary::open(path_text(temp.path() / "libmpv-2.dll"));
    ASSERT_FALSE(broken);
    EXPECT_FALSE(broken.error().starts_with(library_absent_prefix(path_text(temp.path() / "libmpv-2.dll")))) << broken.error();
}

TEST(WindowsLibrary, TheProgramsFolderIsTheExecutablesOwn)
{
    auto folder = executable_directory();
    ASSERT_TRUE(folder);
    // The folder is recognised by the test program itself lying in it, and the search for libmpv
    // must name that folder and no other.
    EXPECT_TRUE(fs::exists(*folder / "tideloom_windows_tests.exe")) << path_text(*folder);
    LibmpvSearch search = libmpv_search_from_environment();
    ASSERT_EQ(search.folders.size(), 1u);
    EXPECT_EQ(search.folders[0], *folder);
    EXPECT_EQ(search.libmpv_file, "libmpv-2.dll");
    EXPECT_EQ(search.vulkan_file, "vulkan-1.dll");
}

TEST(WindowsLibrary, LibmpvIsFoundInAFolderUnderItsWindowsNameAndItsAbsenceIsOneLine)
{
    TempFolder temp;
    fs::path folder = temp.path() / "Programme ünï";
    fs::create_directories(folder);
    // The fake library is copied under the name the search looks for, into a folder with a space
    // and letters outside ASCII, so the path must survive its conversions.
    fs::copy_file(path_from_text(test::fake_libmpv_file()), folder / "libmpv-2.dll");

    // First, while no module of that name is loaded (Windows hands back a loaded one for a bare name).
    LibmpvSearch search;
    search.bundled_vulkan = true;
    search.folders = { temp.path() / "nothing here" };
    search.system_loader = true; // libmpv-2.dll is nowhere on this system
    // Standard error is captured around this one call, so the comparison below proves that the
    // failure prints exactly one line, and that its reason is the same text as the returned error.
    testing::internal::CaptureStderr();
    auto none = load_libmpv(search);
    std::string printed = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "libmpv-2.dll not found");
    EXPECT_EQ(printed, "TideLoom: native player unavailable (libmpv-2.dll not found); the page plays streams itself.\n");

    // The folder that does not exist stays first in the list: the search has to pass over it and
    // go on to the next one.
    search.folders = { temp.path() / "nothing here", folder };
    search.system_loader = false;
    auto loaded = load_libmpv(search);
    EXPECT_TRUE(loaded) << loaded.error();
}

TEST(WindowsUserFolder, LiesInTheRoamingApplicationDataFolder)
{
    auto folder = user_folder();
    ASSERT_TRUE(folder);
    wchar_t const* appdata = ::_wgetenv(L"APPDATA");
    ASSERT_NE(appdata, nullptr);
    // Both sides are canonicalised because one folder can be spelled in different ways, which a
    // plain comparison would take for a difference.
    EXPECT_EQ(fs::weakly_canonical(folder->parent_path()), fs::weakly_canonical(fs::path(appdata)));
    EXPECT_EQ(path_text(folder->filename()), "tv.tideloom.Player");
}

TEST(WindowsUserFolder, ReplacesAFileWholeInAFolderWithAnyName)
{
    TempFolder temp;
    fs::path folder = temp.path() / path_from_text("Zoë 日本 folder");
    fs::path file = folder / "ui_language";

    // The folder does not exist yet, so this first write has to create it.
    ASSERT_TRUE(write_ui_language(folder, "hu"));
    EXPECT_EQ(read_bytes(file), "hu");
    ASSERT_TRUE(replace_file_contents(file, "en\nsecond line\n"));
    EXPECT_EQ(read_bytes(file), "en\nsecond line\n");
    EXPECT_EQ(read_file_contents(file), "en\nsecond line\n");
    // The raw read keeps the final line feed, while the language reader drops it. The line feed
    // inside the text stays, so only the end is trimmed.
    EXPECT_EQ(read_initial_ui_language(folder), "en\nsecond line");
    // Nothing is left beside it.
    EXPECT_EQ(names_in(folder), std::vector<std::string> { "ui_language" });

    // The negative x stands for a window that begins left of the main screen's edge; the sign has
    // to survive saving and loading.
    WindowGeometry geometry { 1280, 720, -40, 25, true };
    fs::path state = folder / ".window-state.json";
    ASSERT_TRUE(save_window_state(state, geometry));
    auto loaded = load_window_state(state);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->width, 1280);
    EXPECT_EQ(loaded->x, -40);
    EXPECT_TRUE(loaded->maximized);
    // Text mode on Windows would put a carriage return before each line feed; the saved state must
    // hold none.
    EXPECT_EQ(read_bytes(state).find('\r'), std::string::npos);
}

TEST(WindowsUserFolder, AFailedReplaceKeepsWhatWasThere)
{
    TempFolder temp;
    fs::path file = temp.path() / "ui_language";
    write_bytes(file, "hu");
    // A file opened without delete sharing cannot be replaced; the old content stays and no
    // temporary file is left behind.
    HANDLE held = ::CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    // The outcome is only stored here and judged after the handle is closed. A failing assertion
    // leaves the test at once, and a handle still open then would keep the temporary folder from
    // being removed.
    Status replaced = replace_file_contents(file, "en");
    ::CloseHandle(held);
    ASSERT_FALSE(replaced);
    EXPECT_TRUE(replaced.error().starts_with("cannot replace ")) << replaced.error();
    EXPECT_EQ(read_bytes(file), "hu");
    EXPECT_EQ(names_in(temp.path()), std::vector<std::string> { "ui_language" });
}

TEST(WindowsTimingLog, LinesEndInALineFeedAlone)
{
    TempFolder temp;
    fs::path log = temp.path() / "timing ü.log";
    // The log's path reaches the program as text in the environment, so the letter outside ASCII
    // tests that conversion too. The variable must be set before the first line is logged.
    ScopedEnv timing("TIDELOOM_TIMING", path_text(log));
    timing_line("first");
    timing_ms("second", std::chrono::milliseconds(42));
    EXPECT_EQ(read_bytes(log), "first\nsecond 42\n");
}

TEST(WindowsMpvIpc, TheProgramReadsThePipeRule)
{
    // The runtime folder is set as well, so the socket path tried below lies right inside it and
    // is still turned down: here only the pipe name is accepted.
    ScopedEnv runtime("XDG_RUNTIME_DIR", "/run/user/1000");
    ScopedEnv ipc("TIDELOOM_MPV_IPC", R"(\\.\pipe\tideloom-test)");
    EXPECT_EQ(read_mpv_ipc(), R"(\\.\pipe\tideloom-test)");
    ipc.set("/run/user/1000/tideloom-test");
    EXPECT_EQ(read_mpv_ipc(), std::nullopt);
}

TEST(WindowsUpdate, Sha256MatchesKnownDigestsAcrossPieces)
{
    // The bytes run from 0 to 250 and start again, a cycle that does not line up with SHA-256's
    // 64-byte blocks. A piece skipped, repeated or swapped while reading would therefore change
    // the digest.
    std::string pattern;
    for (int i = 0; i < 200'000; ++i)
        pattern += static_cast<char>(i % 251);
    struct Case {
        std::string bytes;
        std::string digest;
    };
    Case const cases[] = {
        { "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855" },
        { "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad" },
        { pattern, "e24bc62381f1224fbbb74688663f8f9743b9680b193edd666835e97b06e730eb" },
    };
    TempFolder temp;
    for (auto const& c : cases) {
        write_bytes(temp.path() / "f", c.bytes);
        // Without the binary flag the C runtime would translate line ends and take byte 26 for the
        // end of the file. The pattern contains that byte, so its digest would cover only the
        // beginning.
        int fd = ::_wopen((temp.path() / "f").c_str(), _O_RDONLY | _O_BINARY);
        ASSERT_GE(fd, 0);
        auto digest = sha256_of_file(fd);
        ::_close(fd);
        ASSERT_TRUE(digest) << digest.error();
        EXPECT_EQ(*digest, c.digest) << c.bytes.size() << " bytes";
    }
}

TEST(WindowsUpdate, TheFolderLiesInTheTemporaryFolderAndOneDownloadAtATimeWritesItsFile)
{
    EXPECT_EQ(fs::weakly_canonical(default_update_base_folder(windows_update_target)),
              fs::weakly_canonical(fs::temp_directory_path()));

    TempFolder temp;
    auto folder = UpdateFolder::open(temp.path(), windows_update_target.folder);
    ASSERT_TRUE(folder) << folder.error();
    EXPECT_TRUE(fs::is_directory(temp.path() / "TideLoomPlayerUpdate"));

    // The first file stays open while the second is asked for under the same name, which is what
    // makes the second fail. Closing the first frees the name, and the third attempt succeeds.
    auto first = PartialFile::create(folder->fd(), "p.part");
    ASSERT_TRUE(first) << first.error();
    auto second = PartialFile::create(folder->fd(), "p.part");
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), "another download of this update is under way");
    ASSERT_TRUE(first->close());
    auto third = PartialFile::create(folder->fd(), "p.part");
    EXPECT_TRUE(third) << third.error();
}

TEST(WindowsUpdate, AFileWhereTheFolderShouldBeIsRefused)
{
    TempFolder temp;
    // A plain file takes the name the update folder needs, so the folder can be neither created
    // nor opened as one.
    write_bytes(temp.path() / "TideLoomPlayerUpdate", "a file");
    auto folder = UpdateFolder::open(temp.path(), windows_update_target.folder);
    ASSERT_FALSE(folder);
}

// The whole Windows flow against a loopback server: the verified package is the fake installer, which
// is started with "/P" "/UPDATE" "/R" and not waited for, and the program is asked to end with 0.
TEST(WindowsUpdate, TheVerifiedInstallerStartsWithItsArgumentsAndTheProgramEnds)
{
    TempFolder temp;
    std::string installer = read_bytes(path_from_text(test::fake_installer_file()));
    // A missing installer would read as empty, and the test would then go on to offer an empty
    // package.
    ASSERT_FALSE(installer.empty());
    fs::path record = temp.path() / "arguments";
    // The started installer inherits this environment and learns from it where to write its
    // record. The variable therefore has to be set before the update is installed.
    ScopedEnv record_name("TIDELOOM_FAKE_INSTALLER_RECORD", path_text(record));

    CannedHttpServer server;
    server.answer("/setup.exe", CannedHttpServer::ok(installer));
    auto version = parse_semver("2.0.0");
    ASSERT_TRUE(version);
    // The digest the manifest would carry, taken from the file itself.
    write_bytes(temp.path() / "expected", installer);
    int fd = ::_wopen((temp.path() / "expected").c_str(), _O_RDONLY | _O_BINARY);
    auto digest = sha256_of_file(fd);
    ::_close(fd);
    ASSERT_TRUE(digest);
    // The offer carries the digest and size of the very bytes the server hands out, so the
    // download passes verification.
    UpdateOffer offer { *version, server.url("/setup.exe"), *digest, installer.size() };

    FakeShell shell;
    InstallSettings settings;
    settings.target = &windows_update_target;
    // This folder does not exist yet, and its name has a space: without quotes around the path,
    // the installer's command line would break apart there.
    settings.base_folder = temp.path() / "temp folder";
    settings.http = update_http_settings("1.0.4");
    auto error = install_update(shell, offer, std::move(settings));
    // The result holds an error only on failure, so an empty one means that the installer was
    // started.
    ASSERT_FALSE(error) << error->text();
    EXPECT_EQ(shell.exit_code, 0);

    fs::path package = temp.path() / "temp folder" / "TideLoomPlayerUpdate" / "TideLoom-Player-2.0.0-setup.exe";
    EXPECT_EQ(read_bytes(package), installer);
    // Once the package has its final name, the partial file it was downloaded to must be gone.
    EXPECT_FALSE(fs::exists(temp.path() / "temp folder" / "TideLoomPlayerUpdate" / "TideLoom-Player-2.0.0-setup.part"));
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    // The line breaks on both sides make this match the whole header line, not a part of a longer
    // one. Its version is the 1.0.4 given to the HTTP settings, not the 2.0.0 on offer.
    EXPECT_NE(requests[0].find("\r\nUser-Agent: TideLoomPlayer/1.0.4 (Windows)\r\n"), std::string::npos) << requests[0];

    // The installer runs on its own; its record appears once it has.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The record's existence is enough to wait for, because the fake installer renames it into
    // place after writing it. The deadline keeps a start that failed from hanging the test.
    while (!fs::exists(record) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(fs::exists(record));
    std::string command_line = read_bytes(record);
    // The record is the raw command line in two-byte characters, without a byte order mark or a
    // closing zero, so half the byte count is its length in characters.
    std::wstring wide(reinterpret_cast<wchar_t const*>(command_line.data()), command_line.size() / sizeof(wchar_t));
    // The package path comes first, in quotes, as the program's own name; the three switches
    // follow in this order, each after a single space.
    EXPECT_EQ(wide, L"\"" + package.wstring() + L"\" /P /UPDATE /R");
}

}
}
