/*
 * Checks how libmpv is found, loaded, shared and called, against fake libraries instead of a real
 * mpv. The load tests build a search from temporary folders and preloaded libraries, run
 * load_libmpv, and compare the returned result with what was printed to standard error. The
 * get_libmpv test swaps the loader for a counting one and calls it from eight threads. The wrapper
 * tests create one instance through the loaded table, call the wrappers on it, and read back the
 * journal or values that FakeLibmpv holds, so the fake has to exist before the library is loaded
 * and outlive every handle.
 */
#include "../support/test_paths.h"
#include "player/libmpv.h"

#include "base/timers.h"
#include "../support/fake_shell.h"

#include "../support/fake_libmpv.h"
#include "../support/scoped_env.h"
#include "../support/temp_folder.h"
#include "../support/text_files.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <limits>
#include <thread>

namespace tideloom {
namespace {

namespace fs = std::filesystem;
using test::FakeLibmpv;
using test::ScopedEnv;
using test::TempFolder;
using test::read_text;

// Builds the exact line a failed load must print, with the failure text inside the brackets.
// Passing loaded.error() here ties the printed reason to the returned one.
std::string unavailable_line(std::string const& failure)
{
    return "TideLoom: native player unavailable (" + failure + "); the page plays streams itself.\n";
}

// Keeps a built library loaded for the test, so the system loader finds it by its soname as if it
// were installed.
class Preloaded {
public:
    // A later dlopen of the bare soname returns the copy already in the process, so nothing has to
    // be installed. RTLD_LOCAL keeps its symbols from resolving lookups made by other libraries.
    // EXPECT does not stop the test, so a failed dlopen leaves a null handle that the destructor
    // has to skip.
    explicit Preloaded(char const* path) : m_handle(::dlopen(path, RTLD_NOW | RTLD_LOCAL)) { EXPECT_NE(m_handle, nullptr); }
    ~Preloaded()
    {
        if (m_handle)
            ::dlclose(m_handle);
    }
    // A copy would close the same handle twice.
    Preloaded(Preloaded const&) = delete;
    Preloaded& operator=(Preloaded const&) = delete;

private:
    void* m_handle;
};

std::string file_name(char const* path) { return fs::path(path).filename().string(); }

// What a candidate location holds.
enum class Holds { Nothing, Folder, Broken, Full, Api1, Api3, NoWakeup, NoVersion };

// Puts a library of the given kind at `file`. Built libraries are linked rather than copied, so the
// full fake stays the very copy FakeLibmpv drives.
void place(fs::path const& file, Holds holds)
{
    // The parent folder is made even for Holds::Nothing, so that case is a missing file in an
    // existing folder.
    fs::create_directories(file.parent_path());
    switch (holds) {
    case Holds::Nothing: return;
    case Holds::Folder: fs::create_directories(file); return;
    // The file exists but is no ELF image, so dlopen fails with a text of its own instead of the
    // candidate counting as missing.
    case Holds::Broken: std::ofstream(file) << "this is not a shared library\n"; return;
    // The loader recognises a file it has already mapped even through a link. A copy would be
    // loaded as a second library with its own state, and FakeLibmpv would not see its instances.
    case Holds::Full: fs::create_symlink(test::fake_libmpv_file(), file); return;
    case Holds::Api1: fs::create_symlink(test::fake_libmpv_api1_file(), file); return;
    case Holds::Api3: fs::create_symlink(test::fake_libmpv_api3_file(), file); return;
    case Holds::NoWakeup: fs::create_symlink(test::fake_libmpv_no_wakeup_file(), file); return;
    case Holds::NoVersion: fs::create_symlink(test::fake_libmpv_no_version_file(), file); return;
    }
}

// A search over files in a temporary folder only: no Vulkan loader, no system loader.
struct Candidates {
    TempFolder temp;
    LibmpvSearch search;

    // An override_holds of nullopt leaves the override unset, while Holds::Nothing names an
    // override path where no file exists. The folders keep the order given: { Api1, Full } yields
    // folder0/libmpv.so.2 with the refused API, then folder1/libmpv.so.2 with the full fake.
    Candidates(std::optional<Holds> override_holds, std::vector<Holds> const& folders)
    {
        // These two settings keep libraries installed on the machine from deciding the outcome.
        search.bundled_vulkan = true;
        search.system_loader = false;
        if (override_holds) {
            search.libmpv_override = (temp.path() / "override" / "custom-mpv.so").string();
            place(*search.libmpv_override, *override_holds);
        }
        for (size_t i = 0; i < folders.size(); ++i) {
            fs::path folder = temp.path() / ("folder" + std::to_string(i));
            place(folder / "libmpv.so.2", folders[i]);
            search.folders.push_back(folder);
        }
    }
};

// The loaded table belongs to the full fake when an instance it creates is one FakeLibmpv knows.
bool is_full_fake(FakeLibmpv const& fake, Libmpv const& libmpv)
{
    // The handle is looked up while the instance still exists and destroyed afterwards, so
    // repeated calls leave no instance behind. A null handle counts as not the full fake.
    mpv_handle* handle = libmpv.create();
    bool known = handle && fake.instance_of(handle) != 0;
    if (handle)
        libmpv.terminate_destroy(handle);
    return known;
}

TEST(LibmpvLoad, TriesCandidatesInOrderAndKeepsTheLastFailure)
{
    FakeLibmpv fake;
    struct Case {
        char const* name;
        std::optional<Holds> override_holds;
        std::vector<Holds> folders;
        // Empty for success; otherwise the failure text must contain this.
        std::string failure;
    };
    // A candidate that exists but cannot be used replaces the remembered failure; a missing one
    // does not. With an Api1 override and NoWakeup in folder0, "unsupported libmpv API" is
    // recorded first and then replaced by the text naming mpv_wakeup. With a NoWakeup override and
    // two empty folders, the mpv_wakeup text survives. "not found" is reported when no candidate
    // got as far as failing.
    Case const cases[] = {
        { "override loads first", Holds::Full, { Holds::Api1 }, "" },
        { "missing override: the folders are searched", Holds::Nothing, { Holds::Nothing, Holds::Full }, "" },
        { "override that is a folder is skipped", Holds::Folder, { Holds::Full }, "" },
        { "client API 1.x refused, next tried", std::nullopt, { Holds::Api1, Holds::Full }, "" },
        { "client API 3.x refused, next tried", Holds::Api3, { Holds::Full }, "" },
        { "missing entry point, next tried", Holds::NoWakeup, { Holds::Full }, "" },
        { "client API 1.x alone", std::nullopt, { Holds::Api1 }, "unsupported libmpv API" },
        { "client API 3.x alone", std::nullopt, { Holds::Api3 }, "unsupported libmpv API" },
        { "missing entry point", std::nullopt, { Holds::NoWakeup }, "mpv_wakeup" },
        { "missing version entry point", std::nullopt, { Holds::NoVersion }, "mpv_client_api_version" },
        { "later failure replaces earlier", Holds::Api1, { Holds::NoWakeup }, "mpv_wakeup" },
        { "missing files keep the earlier failure", Holds::NoWakeup, { Holds::Nothing, Holds::Nothing }, "mpv_wakeup" },
        { "nothing anywhere", Holds::Nothing, { Holds::Nothing, Holds::Nothing }, "libmpv.so.2 not found" },
        { "no candidates at all", std::nullopt, {}, "libmpv.so.2 not found" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        Candidates candidates(c.override_holds, c.folders);
        // The capture is closed before any assertion, because an ASSERT returns from the test and
        // a capture left open would break the next one. It also keeps the test's own messages out
        // of the compared text.
        testing::internal::CaptureStderr();
        LibmpvLoad loaded = load_libmpv(candidates.search);
        std::string printed = testing::internal::GetCapturedStderr();
        if (c.failure.empty()) {
            ASSERT_TRUE(loaded.ok()) << loaded.error();
            EXPECT_TRUE(is_full_fake(fake, **loaded));
            // Success prints nothing, even when earlier candidates were refused on the way.
            EXPECT_EQ(printed, "");
        } else {
            ASSERT_FALSE(loaded.ok());
            EXPECT_NE(loaded.error().find(c.failure), std::string::npos) << loaded.error();
            EXPECT_EQ(printed, unavailable_line(loaded.error()));
        }
    }
}

// The override exists but cannot be loaded, and both folders lack the file. The loader's text for
// the override must survive those two misses rather than turn into "libmpv.so.2 not found".
TEST(LibmpvLoad, BrokenOverrideFollowedByMissingDefaultsKeepsTheLoaderText)
{
    Candidates candidates(Holds::Broken, { Holds::Nothing, Holds::Nothing });
    testing::internal::CaptureStderr();
    LibmpvLoad loaded = load_libmpv(candidates.search);
    std::string printed = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(loaded.ok());
    // The loader names the file it could not use.
    EXPECT_TRUE(loaded.error().starts_with(*candidates.search.libmpv_override + ":")) << loaded.error();
    EXPECT_EQ(printed, unavailable_line(loaded.error()));
}

// No override, no folders and no system loader leave nothing to try. The expected line is spelled
// out here instead of built by unavailable_line, so a change of wording cannot pass through the
// helper unnoticed.
TEST(LibmpvLoad, NothingAnywherePrintsOneLine)
{
    LibmpvSearch search;
    search.bundled_vulkan = true;
    search.system_loader = false;
    testing::internal::CaptureStderr();
    LibmpvLoad loaded = load_libmpv(search);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
        "TideLoom: native player unavailable (libmpv.so.2 not found); the page plays streams itself.\n");
    ASSERT_FALSE(loaded.ok());
    EXPECT_EQ(loaded.error(), "libmpv.so.2 not found");
}

// FFmpeg's own logger prints stream addresses to standard error whenever mpv hands it back (the first
// instance ended while a newer one plays); loading libmpv mutes it before any instance exists.
TEST(LibmpvLoad, MutesFfmpegsOwnLogger)
{
    FakeLibmpv fake;
    // The starting level is checked first, so the -8 below can only come from the load.
    ASSERT_EQ(fake.ffmpeg_log_level(), 32);
    LibmpvLoad loaded = load_libmpv(test::fake_libmpv_search());
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    EXPECT_EQ(fake.ffmpeg_log_level(), -8); // AV_LOG_QUIET
}

TEST(LibmpvLoad, SystemLoaderIsTheLastCandidate)
{
    FakeLibmpv fake; // makes the full fake known to the system loader by its soname
    // Makes a library without mpv_wakeup reachable by soname too, for the last case.
    Preloaded no_wakeup(test::fake_libmpv_no_wakeup_file());
    struct Case {
        char const* name;
        std::string soname;
        bool system_loader;
        std::optional<Holds> override_holds;
        std::string failure; // empty for success; otherwise contained in the failure text
    };
    std::string const absent = "libtideloom-absent-mpv.so.2";
    // The soname comes after the override. In the last case the Api1 override records "unsupported
    // libmpv API", then the soname finds a library without mpv_wakeup, and that later failure is
    // the one reported. An absent soname counts as missing, so it leaves an earlier failure in
    // place.
    Case const cases[] = {
        { "found by soname", file_name(test::fake_libmpv_file()), true, std::nullopt, "" },
        { "found by soname after a refused file", file_name(test::fake_libmpv_file()), true, Holds::Api3, "" },
        { "system loader off", file_name(test::fake_libmpv_file()), false, std::nullopt, file_name(test::fake_libmpv_file()) + " not found" },
        { "soname not installed", absent, true, std::nullopt, absent + " not found" },
        { "soname not installed keeps the earlier failure", absent, true, Holds::Api1, "unsupported libmpv API" },
        { "soname found but unusable", file_name(test::fake_libmpv_no_wakeup_file()), true, Holds::Api1, "mpv_wakeup" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // With no folders, the override and the system loader are the only possible candidates.
        // Candidates turns the system loader off, so the case's own setting has to be applied
        // after construction.
        Candidates candidates(c.override_holds, {});
        candidates.search.libmpv_file = c.soname;
        candidates.search.system_loader = c.system_loader;
        testing::internal::CaptureStderr();
        LibmpvLoad loaded = load_libmpv(candidates.search);
        std::string printed = testing::internal::GetCapturedStderr();
        if (c.failure.empty()) {
            ASSERT_TRUE(loaded.ok()) << loaded.error();
            EXPECT_TRUE(is_full_fake(fake, **loaded));
        } else {
            ASSERT_FALSE(loaded.ok());
            EXPECT_NE(loaded.error().find(c.failure), std::string::npos) << loaded.error();
            EXPECT_EQ(printed, unavailable_line(loaded.error()));
        }
    }
}

TEST(LibmpvLoad, VulkanLoaderChoiceGoesToTheTimingLog)
{
    Preloaded installed(test::fake_vulkan_file()); // the system loader finds it by its soname
    std::string const system_name = file_name(test::fake_vulkan_file());
    std::string const absent_name = "libtideloom-absent-vulkan.so.1";
    struct Case {
        char const* name;
        bool on_system;
        bool bundled_vulkan;
        std::vector<bool> bundled_in_folder; // per folder: whether vulkan/<file> exists there
        char const* expected;
    };
    // The system loader is asked first unless bundled_vulkan is set; then the folders are searched
    // in order. In the fourth case the system has no such soname, folder0/vulkan is empty and
    // folder1/vulkan holds the file, which gives "bundled". With the switch on and no bundled file
    // the answer is "none", although the system loader could have found one.
    Case const cases[] = {
        { "system loader", true, false, {}, "system" },
        { "system loader wins over a bundled one", true, false, { true }, "system" },
        { "bundled switch skips the system loader", true, true, { true }, "bundled" },
        { "bundled in the second folder", false, false, { false, true }, "bundled" },
        { "bundled switch without a bundled loader", true, true, { false }, "none" },
        { "no loader anywhere", false, false, { false, false }, "none" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own log, because the whole file is compared below and lines from an
        // earlier case would fail it.
        TempFolder temp;
        fs::path log = temp.path() / "timing.log";
        ScopedEnv timing("TIDELOOM_TIMING", log.string());
        LibmpvSearch search = test::fake_libmpv_search();
        search.bundled_vulkan = c.bundled_vulkan;
        // The fake stays preloaded for the whole test, so a system without a Vulkan loader is
        // simulated by asking for a soname nobody has. The bundled copy is then stored under that
        // same absent name.
        search.vulkan_file = c.on_system ? system_name : absent_name;
        for (size_t i = 0; i < c.bundled_in_folder.size(); ++i) {
            fs::path folder = temp.path() / ("folder" + std::to_string(i));
            // The vulkan folder is made even when it stays empty, so an existing folder alone must
            // not count as a bundled loader.
            fs::create_directories(folder / "vulkan");
            // A copy, not a link: a separate file the loader has not seen yet.
            if (c.bundled_in_folder[i])
                fs::copy_file(test::fake_vulkan_file(), folder / "vulkan" / search.vulkan_file);
            search.folders.push_back(folder);
        }
        LibmpvLoad loaded = load_libmpv(search);
        EXPECT_TRUE(loaded.ok()) << "libmpv loads whatever the Vulkan step found";
        EXPECT_EQ(read_text(log), std::string("vulkan_loader ") + c.expected + "\n");
    }
}

TEST(LibmpvSearchFromEnvironment, ReadsTheSwitchesAndTheProgramFolders)
{
    struct Case {
        std::optional<std::string> libmpv;
        std::optional<std::string> bundled;
        std::optional<std::string> expected_override;
        bool expected_bundled;
    };
    // Only the exact text "1" turns the bundled switch on; "true", "01" and " 1" leave it off. An
    // empty override counts as unset, and so does one that is not valid UTF-8, while a relative
    // path is passed on unchanged.
    Case const cases[] = {
        { std::nullopt, std::nullopt, std::nullopt, false },
        { "/opt/mpv/libmpv.so.2", "1", "/opt/mpv/libmpv.so.2", true },
        { "", "true", std::nullopt, false },
        { "relative/libmpv.so", "01", "relative/libmpv.so", false },
        { "\xff\xfe", " 1", std::nullopt, false },
    };
    // This is the folder of the running test program. For a program in /x/bin the expected folders
    // are /x/bin and then /x/lib/tideloom-player; the order matters because it is the search
    // order.
    auto executable = fs::read_symlink("/proc/self/exe").parent_path();
    for (auto const& c : cases) {
        SCOPED_TRACE(c.libmpv.value_or("(unset)") + " / " + c.bundled.value_or("(unset)"));
        ScopedEnv libmpv("TIDELOOM_LIBMPV", c.libmpv);
        ScopedEnv bundled("TIDELOOM_BUNDLED_VULKAN", c.bundled);
        LibmpvSearch search = libmpv_search_from_environment();
        EXPECT_EQ(search.libmpv_override, c.expected_override);
        EXPECT_EQ(search.bundled_vulkan, c.expected_bundled);
        EXPECT_TRUE(search.system_loader);
        EXPECT_EQ(search.libmpv_file, "libmpv.so.2");
        EXPECT_EQ(search.vulkan_file, "libvulkan.so.1");
        ASSERT_EQ(search.folders.size(), 2u);
        EXPECT_EQ(search.folders[0], executable);
        EXPECT_EQ(search.folders[1], (executable.parent_path() / "lib" / "tideloom-player").lexically_normal());
    }
}

TEST(GetLibmpv, LoadsOnceForConcurrentAndLaterCallers)
{
    // The shell and the timers are declared outside the loop so that they outlive each
    // PlayerShared that refers to them.
    FakeShell shell;
    TimerThread timers;
    struct Case {
        char const* name;
        bool succeeds;
    };
    for (Case c : { Case { "failure", false }, Case { "success", true } }) {
        SCOPED_TRACE(c.name);
        constexpr int callers = 8;
        std::atomic<int> loads { 0 };
        std::atomic<int> arrived { 0 };
        PlayerShared shared(shell, timers, [&]() -> LibmpvLoad {
            ++loads;
            // Hold the load until every caller has asked, so they all find it in progress.
            while (arrived.load() < callers)
                std::this_thread::yield();
            // The failing case shows that a failure is kept as well: the later call below must
            // return it without running the loader again.
            if (!c.succeeds)
                return fail("libmpv.so.2 not found");
            // An empty table is enough, since only the identity of the pointer is compared and no
            // entry of it is called.
            return std::shared_ptr<Libmpv const>(std::make_shared<Libmpv>());
        });
        // Each thread writes only its own slot and the slots are read after the joins, so no lock
        // is needed. The optional shows whether a caller ever got an answer.
        std::vector<std::optional<LibmpvLoad>> outcomes(callers);
        std::vector<std::thread> threads;
        for (int i = 0; i < callers; ++i) {
            threads.emplace_back([&, i] {
                // Callers count themselves before asking. The one that runs the loader waits in it
                // until the count reaches 8, so counting after get_libmpv returned would leave it
                // waiting forever.
                ++arrived;
                outcomes[static_cast<size_t>(i)] = get_libmpv(shared);
            });
        }
        for (auto& thread : threads)
            thread.join();
        LibmpvLoad later = get_libmpv(shared);
        EXPECT_EQ(loads.load(), 1);
        for (auto const& outcome : outcomes) {
            ASSERT_TRUE(outcome.has_value());
            ASSERT_EQ(outcome->ok(), c.succeeds);
            if (c.succeeds)
                EXPECT_EQ(outcome->value(), later.value());
            else
                EXPECT_EQ(outcome->error(), "libmpv.so.2 not found");
        }
    }
}

// An mpv instance of the full fake, created through the loaded table.
struct Instance {
    // Members are destroyed in reverse order: the handle goes first and ends the instance while
    // the table and the fake still exist. Moving the fake below the handle would break that.
    FakeLibmpv fake;
    std::shared_ptr<Libmpv const> libmpv;
    std::shared_ptr<MpvHandle> handle;
    int number { 0 };

    Instance()
    {
        LibmpvLoad loaded = load_libmpv(test::fake_libmpv_search());
        // A constructor cannot use ASSERT, so a failed load is recorded and the handle stays null
        // with number 0.
        if (!loaded.ok()) {
            ADD_FAILURE() << loaded.error();
            return;
        }
        libmpv = *loaded;
        handle = std::make_shared<MpvHandle>(libmpv, libmpv->create());
        number = fake.instance_of(handle->raw());
    }
};

TEST(MpvHandle, LastReferenceDestroysTheInstanceOnItsThread)
{
    Instance mpv;
    ASSERT_EQ(mpv.number, 1);
    std::shared_ptr<MpvHandle> other = mpv.handle;
    std::thread::id dropper;
    mpv.handle.reset();
    EXPECT_FALSE(mpv.fake.destroyed(1)) << "another reference is still held";
    // The reference is moved into the lambda, so the test thread keeps none and the reset inside
    // must be the last. Capturing a copy would leave one in `other`, and the instance would
    // outlive the join.
    std::thread thread([&, held = std::move(other)]() mutable {
        dropper = std::this_thread::get_id();
        held.reset();
    });
    thread.join();
    EXPECT_TRUE(mpv.fake.destroyed(1));
    EXPECT_EQ(mpv.fake.destroyed_on(1), dropper);
    // The destroy is the only call the instance ever received: wrapping a handle and dropping it
    // adds no other.
    EXPECT_EQ(mpv.fake.journal(1), FakeLibmpv::Lines { "destroy" });
    EXPECT_EQ(mpv.fake.calls_after_destroy(1), 0);
}

TEST(LibmpvWrappers, PassTextToMpvWithoutNulBytesAndInOrder)
{
    Instance mpv;
    using namespace std::string_literals;
    // The s suffix keeps the embedded NUL and what follows it; a plain literal would end at the
    // NUL. The wrapper has to drop that byte, because mpv reads C strings and would otherwise see
    // just "clip" instead of "clip-one.mkv".
    command(*mpv.handle, { "loadfile", "clip\0-one.mkv"s, "replace" });
    command(*mpv.handle, { "stop" });
    // An empty argument keeps its place, which the journal shows as "set||x". Dropping it would
    // shift the later arguments.
    command(*mpv.handle, { "set", "", "x" });
    EXPECT_EQ(set_option(*mpv.handle, "w\0id"s, "42\0"s), 0);
    set_property_text(*mpv.handle, "pau\0se"s, "yes");
    // NUL bytes are removed wherever they stand, also at the start, in a run or at the end; the
    // text is not cut at the first one.
    EXPECT_EQ(to_c_text("\0a\0\0b\0"s), "ab");
    EXPECT_EQ(to_c_text("plain"), "plain");
    EXPECT_EQ(mpv.fake.journal(mpv.number), (FakeLibmpv::Lines {
        "command loadfile|clip-one.mkv|replace",
        "command stop",
        "command set||x",
        "option wid=42",
        "set pause=yes",
    }));
}

TEST(LibmpvWrappers, SetOptionReportsTheStatus)
{
    Instance mpv;
    mpv.fake.reject_option("hwdec", MPV_ERROR_OPTION_FORMAT);
    EXPECT_EQ(set_option(*mpv.handle, "hwdec", "bogus"), MPV_ERROR_OPTION_FORMAT);
    // Another option is still accepted, so the rejection belongs to "hwdec" alone.
    EXPECT_EQ(set_option(*mpv.handle, "vo", "gpu"), 0);
}

TEST(LibmpvWrappers, PropertyTextIsValidUtf8AndReleased)
{
    Instance mpv;
    struct Case {
        std::optional<std::string> held;
        std::string expected;
    };
    // Every byte that is not part of a well-formed sequence becomes its own U+FFFD (ef bf bd). The
    // cut sequence e2 82 therefore gives two, while c3 followed by "(" gives one and keeps the
    // bracket. Overlong forms (c0 af), surrogates (ed a0 80) and values above U+10FFFF (f4 90 80
    // 80) are refused byte by byte as well. The literal "a\xff" "b" is split because a hex escape
    // would otherwise swallow the b.
    Case const cases[] = {
        { std::nullopt, "" },
        { "", "" },
        { "Stream title \xc3\xa9\xf0\x9f\x98\x80", "Stream title \xc3\xa9\xf0\x9f\x98\x80" },
        { "a\xff" "b", "a\xef\xbf\xbd" "b" },
        { "cut \xe2\x82", "cut \xef\xbf\xbd\xef\xbf\xbd" },
        { "\xc3(", "\xef\xbf\xbd(" },
        { "\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd" },
        { "\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd" },
        { "\xf4\x90\x80\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd" },
        { "\xf0\x9f\x98", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.held));
        if (c.held)
            mpv.fake.set_property("media-title", *c.held);
        else
            mpv.fake.clear_property("media-title");
        EXPECT_EQ(get_property_text(*mpv.handle, "media-title"), c.expected);
        // Checked after each read, so a string that is not given back to mpv is pinned to the case
        // that leaked it.
        EXPECT_EQ(mpv.fake.unfreed_strings(), 0);
    }
}

TEST(LibmpvWrappers, PropertyIntOnlyWhenAnswered)
{
    Instance mpv;
    EXPECT_EQ(get_property_int(*mpv.handle, "playlist/0/id"), std::nullopt); // nothing loaded yet
    command(*mpv.handle, { "loadfile", "a.mkv", "replace" });
    command(*mpv.handle, { "loadfile", "b.mkv", "replace" });
    // Each load gets the next entry id and "replace" drops the previous entry, so position 0 now
    // holds the second load, with id 2.
    EXPECT_EQ(get_property_int(*mpv.handle, "playlist/0/id"), 2);
    // The value is held as the double 1.0 and must still be answered as the integer 1.
    mpv.fake.set_property_double("playlist-count", 1);
    EXPECT_EQ(get_property_int(*mpv.handle, "playlist-count"), 1);
    mpv.fake.set_property_error("playlist/0/id", MPV_ERROR_PROPERTY_UNAVAILABLE);
    EXPECT_EQ(get_property_int(*mpv.handle, "playlist/0/id"), std::nullopt);
}

TEST(LibmpvWrappers, PropertyDoubleOnlyWhenAnsweredAndFinite)
{
    Instance mpv;
    double const nan = std::numeric_limits<double>::quiet_NaN();
    double const inf = std::numeric_limits<double>::infinity();
    struct Case {
        std::optional<double> held;
        int error;
        std::optional<double> expected;
    };
    // Zero is a real answer and must stay distinct from no answer. NaN and both infinities are
    // treated as no answer, and so is a held 7.0 when mpv reports an error.
    Case const cases[] = {
        { 12.5, 0, 12.5 },
        { -3.0, 0, -3.0 },
        { 0.0, 0, 0.0 },
        { std::nullopt, 0, std::nullopt },
        { nan, 0, std::nullopt },
        { inf, 0, std::nullopt },
        { -inf, 0, std::nullopt },
        { 7.0, MPV_ERROR_PROPERTY_UNAVAILABLE, std::nullopt },
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        auto const& c = cases[i];
        SCOPED_TRACE(i);
        // A separate name per case keeps values from carrying over: "duration3" is never given a
        // value, which is what its case needs.
        std::string name = "duration" + std::to_string(i);
        if (c.held)
            mpv.fake.set_property_double(name, *c.held);
        mpv.fake.set_property_error(name, c.error);
        EXPECT_EQ(get_property_double(*mpv.handle, name), c.expected);
    }
}

}
}
