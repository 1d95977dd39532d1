/*
 * Checks the window and page commands by sending them through a CommandBench and then looking at
 * what they left behind: the fake main window's fullscreen flag, the language held in AppState, or
 * a file in a temporary folder. Two tests call the functions directly instead, to reach states the
 * bench does not offer. Each bench starts with its own shell and state, so no saved fullscreen
 * state or language passes from one case to the next. Window state is read and set only under the
 * shell's lock.
 */
#include "bridge/window_commands.h"

#include "command_test_support.h"

#include "../support/scoped_env.h"
#include "../support/temp_folder.h"

#include "base/path_text.h"

#include <chrono>
#include <cstdint>
#include <fstream>
#include <optional>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace tideloom {
namespace {

using test::CommandBench;

bool fullscreen(CommandBench& bench)
{
    auto lock = bench.shell.lock();
    return bench.shell.window("main")->fullscreen;
}

void set_fullscreen(CommandBench& bench, bool on)
{
    auto lock = bench.shell.lock();
    bench.shell.window("main")->fullscreen = on;
}

// Which file the path names now (a file put in its place is another one, whatever it holds); 0 when
// the system cannot tell.
std::uint64_t file_identity(std::filesystem::path const& file)
{
#ifdef _WIN32
    // Asks for attributes only and shares reading, writing and deleting, so the probe does not get
    // in the way of others that have the file open. OPEN_EXISTING makes a missing file fail here
    // rather than come into being.
    HANDLE handle = ::CreateFileW(file.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return 0;
    BY_HANDLE_FILE_INFORMATION info {};
    bool known = ::GetFileInformationByHandle(handle, &info) != 0;
    ::CloseHandle(handle);
    // The index comes in two 32-bit halves. The high one is widened before the shift, since
    // shifting a 32-bit value by 32 is undefined: high 1 and low 2 give 4294967298.
    return known ? (std::uint64_t(info.nFileIndexHigh) << 32 | info.nFileIndexLow) : 0;
#else
    struct stat info {};
    // An inode number is unique only within one file system, which is enough for comparing the
    // same path before and after a command.
    return ::stat(file.c_str(), &info) == 0 ? info.st_ino : 0;
#endif
}

TEST(ToggleFullscreen, FlipsTheMainWindowEachTime)
{
    CommandBench bench;
    EXPECT_TRUE(bench.call("toggle_fullscreen").ok());
    EXPECT_TRUE(fullscreen(bench));
    EXPECT_TRUE(bench.call("toggle_fullscreen").ok());
    EXPECT_FALSE(fullscreen(bench));
}

// Uses a bare FakeShell because CommandBench adds a main window in its constructor.
TEST(ToggleFullscreen, DoesNothingWithoutAMainWindow)
{
    FakeShell shell;
    toggle_main_fullscreen(shell);
    auto lock = shell.lock();
    EXPECT_EQ(shell.window("main"), nullptr);
}

TEST(ElementFullscreen, RestoresTheWindowsOwnState)
{
    struct Step {
        char const* what;
        bool on;              // element_fullscreen argument, unless f11
        bool f11;             // the user presses F11 instead
        bool fullscreen_after;
    };
    // The saved state belongs to the first "in". With F11 in between, "in" saves windowed, F11
    // turns fullscreen off, and "out" restores windowed. If a second "in" saved again, it would
    // record fullscreen and the last "out" would leave the window fullscreen.
    struct Case {
        char const* name;
        bool start_fullscreen;
        std::vector<Step> steps;
    } const cases[] = {
        { "windowed, in and out", false, { { "in", true, false, true }, { "out", false, false, false } } },
        { "already fullscreen stays so", true, { { "in", true, false, true }, { "out", false, false, true } } },
        { "F11 in between, back to saved windowed", false,
            { { "in", true, false, true }, { "F11", false, true, false }, { "out", false, false, false } } },
        { "out without in changes nothing", false, { { "out", false, false, false } } },
        { "twice in keeps the first saved state", false,
            { { "in", true, false, true }, { "in again", true, false, true }, { "out", false, false, false } } },
    };
    for (auto const& c : cases) {
        CommandBench bench;
        // Sets the flag on the fake window directly, so no command has run before the first step.
        set_fullscreen(bench, c.start_fullscreen);
        for (auto const& step : c.steps) {
            auto answer = step.f11 ? bench.call("toggle_fullscreen") : bench.call("element_fullscreen", { { "on", step.on } });
            EXPECT_TRUE(answer.ok()) << c.name << ": " << step.what;
            EXPECT_EQ(fullscreen(bench), step.fullscreen_after) << c.name << ": " << step.what;
        }
    }
}

TEST(ElementFullscreen, ThePageHearsTheAnswerOnceTheWindowWasSet)
{
    // From a windowed window: in, or in and then out.
    for (bool const on : { true, false }) {
        CommandBench bench;
        // Going in first gives "out" something to change. From a windowed window the final check
        // would hold even if the answer came before the window was set.
        if (!on) {
            ASSERT_TRUE(bench.call("element_fullscreen", { { "on", true } }).ok());
        }
        // Empty means not answered yet, which a plain bool could not tell from an answer given
        // while windowed. The value is taken inside the callback because a look at the window
        // afterwards would not show which came first.
        std::optional<bool> fullscreen_when_answered;
        bench.send("element_fullscreen", { { "on", on } }, [&](Status outcome) {
            EXPECT_TRUE(outcome.ok());
            fullscreen_when_answered = fullscreen(bench);
        });
        // The answer arrives through the fake UI thread, so the loop has to keep running it; the
        // ten seconds only bound a failing test.
        auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!fullscreen_when_answered && std::chrono::steady_clock::now() < give_up) {
            bench.shell.run_ui();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_TRUE(fullscreen_when_answered) << "no answer";
        EXPECT_EQ(*fullscreen_when_answered, on);
    }
}

TEST(UiLanguage, StoresTheNormalisedCodeInMemoryAndInTheFile)
{
    // Letters are lowered and hyphens kept, while underscores and spaces drop out, so "hu_HU"
    // becomes "huhu". Sixteen letters are cut to ten. A code without a letter leaves both the
    // value and the file alone, yet the call still succeeds.
    struct Case {
        char const* code;
        char const* stored; // nullptr: nothing changes
    } const cases[] = {
        { "hu", "hu" },
        { "en-US", "en-us" },
        { "hu_HU", "huhu" },
        { "abcdefghijklmnop", "abcdefghij" },
        { "  de ", "de" },
        { "123", nullptr },
        { "!?.", nullptr },
        { "", nullptr },
    };
    for (auto const& c : cases) {
        test::TempFolder folder;
        // Neither of these two folders exists yet, so storing the file also depends on creating
        // them.
        auto user_folder = folder.path() / "config" / "tv.tideloom.Player";
        CommandBench bench(test::player_page, user_folder);
        EXPECT_TRUE(bench.call("ui_language", { { "code", c.code } }).ok()) << c.code;
        auto language = bench.state.ui_language.lock();
        ASSERT_TRUE(language);
        EXPECT_EQ(**language, c.stored ? c.stored : "en") << c.code;
        if (c.stored)
            EXPECT_EQ(test::read_file(user_folder / "ui_language"), c.stored);
        else
            EXPECT_FALSE(std::filesystem::exists(user_folder / "ui_language")) << c.code;
    }
}

TEST(UiLanguage, AFolderThatCannotBeWrittenStillChangesTheValue)
{
    test::TempFolder folder;
    // An ordinary file where a parent folder is needed makes the write fail without relying on
    // permissions.
    auto blocker = folder.path() / "file";
    std::ofstream(blocker) << "x";
    CommandBench bench(test::player_page, blocker / "tv.tideloom.Player");
    EXPECT_TRUE(bench.call("ui_language", { { "code", "hu" } }).ok());
    EXPECT_EQ(**bench.state.ui_language.lock(), "hu");
}

TEST(UiLanguage, SkipsThePoisonedValueButStillWritesTheFile)
{
    test::TempFolder folder;
    CommandBench bench(test::player_page, folder.path());
    test::poison(bench.state.ui_language);
    // The poisoned value cannot be read back as usual, so only the answer and the file are
    // checked.
    EXPECT_TRUE(bench.call("ui_language", { { "code", "hu" } }).ok());
    EXPECT_EQ(test::read_file(folder.path() / "ui_language"), "hu");
}

TEST(UiLanguage, AFileThatHoldsTheLanguageAlreadyIsNotRewritten)
{
    test::TempFolder folder;
    CommandBench bench(test::player_page, folder.path());
    auto file = folder.path() / "ui_language";
    ASSERT_TRUE(bench.call("ui_language", { { "code", "hu" } }).ok());
    auto written = std::filesystem::last_write_time(file);
    auto const first_identity = file_identity(file);
    // Zero means the identity is unknown, and two unknowns would compare equal below.
    ASSERT_NE(first_identity, 0u);
    // Moving the time back an hour makes a rewrite visible even where file times are too coarse to
    // separate two quick writes.
    std::filesystem::last_write_time(file, written - std::chrono::hours(1));
    // Upper case on purpose: the comparison with the file has to use the normalised code, not the
    // argument as sent.
    ASSERT_TRUE(bench.call("ui_language", { { "code", "HU" } }).ok());
    EXPECT_EQ(file_identity(file), first_identity);
    EXPECT_EQ(std::filesystem::last_write_time(file), written - std::chrono::hours(1));
    ASSERT_TRUE(bench.call("ui_language", { { "code", "en" } }).ok());
    EXPECT_EQ(test::read_file(file), "en");
    // Another language is written whole, as a new file put in its place: the identity does tell.
    EXPECT_NE(file_identity(file), first_identity);
}

TEST(PageReady, WritesItsTimingLineOncePerRunEvenWhenCallsRace)
{
    test::TempFolder folder;
    auto log_file = folder.path() / "timing.log";
    // Set before the bench is built and kept until the test ends, so each page_ready call here
    // runs with the variable in place.
    test::ScopedEnv timing("TIDELOOM_TIMING", path_text(log_file));
    CommandBench bench;

    // Eight threads call page_ready directly so that they can overlap. The ninth call goes through
    // the surface after they have joined, covering the case where the line is already written.
    std::vector<std::thread> pages;
    for (int i = 0; i < 8; ++i)
        pages.emplace_back([&] { (void)page_ready(bench.state); });
    for (auto& page : pages)
        page.join();
    EXPECT_TRUE(bench.call("page_ready").ok());

    auto text = test::read_file(log_file);
    size_t lines = 0;
    // Each search starts one character past the last match, so every occurrence is counted and the
    // loop ends at npos.
    for (size_t at = text.find("page_ready_ms "); at != std::string::npos; at = text.find("page_ready_ms ", at + 1))
        ++lines;
    EXPECT_EQ(lines, 1u) << text;
    EXPECT_TRUE(bench.state.page_ready_logged.load());
}

}
}
