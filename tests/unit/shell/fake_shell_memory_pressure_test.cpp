#include "../support/fake_shell.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace tideloom {
namespace {

// What the tests of the program's answer to memory pressure lean on: the fake delivers the desktop's
// warnings as the GTK shell does, each on the UI thread, to the handler set last.
TEST(FakeShellMemoryPressure, EachWarningReachesTheHandlerOnTheUiThread)
{
    FakeShell shell;
    std::vector<std::thread::id> calls;
    shell.set_memory_pressure_handler([&] { calls.push_back(std::this_thread::get_id()); });

    shell.report_low_memory();
    std::thread([&] { shell.report_low_memory(); }).join();
    EXPECT_TRUE(calls.empty()) << "a warning ran before the UI thread took it";
    shell.run_ui();
    EXPECT_EQ(calls, (std::vector { std::this_thread::get_id(), std::this_thread::get_id() }));
}

TEST(FakeShellMemoryPressure, AWarningWithoutAHandlerIsDropped)
{
    FakeShell shell;
    shell.report_low_memory();
    shell.run_ui();
    int calls = 0;
    shell.set_memory_pressure_handler([&] { ++calls; });
    shell.run_ui();
    EXPECT_EQ(calls, 0) << "a warning from before the handler was kept for it";
    shell.report_low_memory();
    shell.run_ui();
    EXPECT_EQ(calls, 1);
}

}
}
