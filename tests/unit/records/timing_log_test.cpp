/*
 * Checks the timing log and the process start mark. Lines are appended to the file named by
 * TIDELOOM_TIMING, which is looked up again for each line, so a test can redirect or silence the
 * log between two calls. timing_ms writes a name and the whole milliseconds of a duration, and
 * timing_line writes its text as given. Elapsed process time counts from the first recorded start.
 */
#include "records/timing_log.h"

#include "../support/scoped_env.h"
#include "../support/temp_folder.h"
#include "../support/text_files.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

namespace tideloom {
namespace {

using namespace std::chrono_literals;
using test::ScopedEnv;
using test::TempFolder;
using test::read_text;

bool is_empty_folder(std::filesystem::path const& folder)
{
    // A default-constructed directory_iterator is the end iterator, so equality means the folder
    // has no entries.
    return std::filesystem::directory_iterator(folder) == std::filesystem::directory_iterator();
}

TEST(WholeMilliseconds, RoundsDownAndNeverGoesBelowZero)
{
    struct Case {
        std::chrono::nanoseconds elapsed;
        uint64_t expected;
    };
    // 1234500000 ns is 1234.5 ms and gives 1234. Negative durations must be clamped before they
    // become unsigned, or -5 ms would turn into a huge number.
    Case const cases[] = {
        { 1234500000ns, 1234 },
        { 1999999ns, 1 },
        { 999999ns, 0 },
        { 0ns, 0 },
        { -1ns, 0 },
        { -5ms, 0 },
        { 3600s, 3600000 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.elapsed.count());
        EXPECT_EQ(whole_milliseconds(c.elapsed), c.expected);
    }
}

TEST(TimingLog, AppendsWholeLines)
{
    TempFolder temp;
    std::filesystem::path log = temp.path() / "timing.log";
    ScopedEnv env("TIDELOOM_TIMING", log.string());

    timing_ms("native_first_picture_ms", 1234500000ns);
    timing_line("stop_mini");
    timing_ms("page_ready_ms", -3ms);
    EXPECT_EQ(read_text(log), "native_first_picture_ms 1234\nstop_mini\npage_ready_ms 0\n");
}

TEST(TimingLog, KeepsWhatTheFileHeld)
{
    TempFolder temp;
    std::filesystem::path log = temp.path() / "timing.log";
    // The temporary stream closes at the end of this statement, so its text is in the file before
    // the log appends to it.
    std::ofstream(log, std::ios::binary) << "earlier run\n";
    ScopedEnv env("TIDELOOM_TIMING", log.string());
    timing_line("vulkan_loader system");
    EXPECT_EQ(read_text(log), "earlier run\nvulkan_loader system\n");
}

TEST(TimingLog, WritesNothingWithoutAUsableFileName)
{
    TempFolder temp;
    std::filesystem::path log = temp.path() / "timing.log";
    ScopedEnv env("TIDELOOM_TIMING", std::nullopt);
    timing_line("unset");
    timing_ms("unset_ms", 5ms);
    EXPECT_TRUE(is_empty_folder(temp.path()));

    // The byte FF never occurs in UTF-8. The folder itself exists, so its staying empty shows that
    // the name was refused.
    env.set(log.string() + "\xff");
    timing_line("not utf-8");
    EXPECT_TRUE(is_empty_folder(temp.path()));

    // A missing parent folder is not created; the line is dropped.
    env.set((temp.path() / "no-such-folder" / "timing.log").string());
    timing_line("missing folder");
    EXPECT_TRUE(is_empty_folder(temp.path()));

    env.set("");
    timing_line("empty name");
    EXPECT_TRUE(is_empty_folder(temp.path()));
}

TEST(TimingLog, ReadsTheVariableForEveryLine)
{
    TempFolder temp;
    ScopedEnv env("TIDELOOM_TIMING", (temp.path() / "first.log").string());
    timing_line("one");
    env.set((temp.path() / "second.log").string());
    timing_line("two");
    env.set(std::nullopt);
    timing_line("three");
    EXPECT_EQ(read_text(temp.path() / "first.log"), "one\n");
    EXPECT_EQ(read_text(temp.path() / "second.log"), "two\n");
}

TEST(TimingLog, LinesFromManyThreadsStayWhole)
{
    TempFolder temp;
    std::filesystem::path log = temp.path() / "timing.log";
    ScopedEnv env("TIDELOOM_TIMING", log.string());

    constexpr int thread_count = 8;
    constexpr int lines_per_thread = 500;
    // Long lines make a torn write easy to see.
    std::string const padding(200, '.');
    std::vector<std::thread> threads;
    for (int t = 0; t < thread_count; ++t) {
        // t is captured by value because the loop changes it; padding can be a reference because
        // it outlives the threads, which are joined below.
        threads.emplace_back([t, &padding] {
            for (int i = 0; i < lines_per_thread; ++i)
                timing_line("thread=" + std::to_string(t) + " line=" + std::to_string(i) + " " + padding);
        });
    }
    for (auto& thread : threads)
        thread.join();

    std::set<std::string> expected;
    for (int t = 0; t < thread_count; ++t) {
        for (int i = 0; i < lines_per_thread; ++i)
            expected.insert("thread=" + std::to_string(t) + " line=" + std::to_string(i) + " " + padding);
    }
    std::istringstream text(read_text(log));
    std::set<std::string> seen;
    std::string line;
    int count = 0;
    while (std::getline(text, line)) {
        ++count;
        EXPECT_TRUE(expected.contains(line)) << "torn or unknown line: " << line.substr(0, 80);
        seen.insert(line);
    }
    // The count of 8 * 500 = 4000 is needed beside the set, which would hide a line written twice;
    // the set comparison in turn finds lines that are missing.
    EXPECT_EQ(count, thread_count * lines_per_thread);
    EXPECT_EQ(seen, expected);
}

TEST(ProcessStart, FirstRecordCountsAndTimeRunsFromIt)
{
    // Each test runs in its own process under CTest, so nothing is recorded yet there.
    if (!process_start()) {
        // Without a recorded start the elapsed time is zero, not an error.
        EXPECT_EQ(since_process_start(), 0ns);
    }

    record_process_start();
    auto first = process_start();
    ASSERT_TRUE(first);
    std::this_thread::sleep_for(5ms); // time that must show in since_process_start()
    // A second record must not move the start. If it did, the time checked below would run from
    // here and could fall short of the 5 ms slept.
    record_process_start();
    EXPECT_EQ(process_start(), first);
    EXPECT_GE(since_process_start(), 5ms);
    EXPECT_LE(*first, std::chrono::steady_clock::now());
}

}
}
