// The mpv IPC endpoint of the Windows build, a named pipe: only the program's own names. The rule is
// plain text work, so it is tested on every system.

#include "player/player_settings.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tideloom {
namespace {

TEST(MpvIpcPipe, OnlyTheProgramsOwnPipeNamesAreAccepted)
{
    struct Case {
        std::optional<std::string> value;
        bool accepted;
    };
    Case const cases[] = {
        { R"(\\.\pipe\tideloom-mpv)", true },
        { R"(\\.\pipe\tideloom-)", true },
        { R"(\\.\pipe\tideloom-a b.c)", true },
        { std::nullopt, false },
        { "", false },
        { R"(\\.\pipe\mpv)", false },
        { R"(\\.\pipe\Tideloom-mpv)", false },
        { R"(\\.\pipe\tideloom-x\..\other)", false },
        { R"(\\server\pipe\tideloom-mpv)", false },
        { "/run/user/1000/tideloom-mpv", false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.value.value_or("(unset)"));
        EXPECT_EQ(mpv_ipc_pipe(c.value), c.accepted ? c.value : std::nullopt);
    }
}

}
}
