#include "app/malloc_arenas.h"

#include <gtest/gtest.h>

namespace tideloom {
namespace {

// The program sets its own arena limit only when the user has not: a limit the user chose is what glibc
// applies, and the program's would replace it.
TEST(MallocArenas, TheProgramsLimitGivesWayToOneTheUserChose)
{
    struct Case {
        std::optional<std::string> arena_max;
        std::optional<std::string> tunables;
        bool chosen;
    };
    Case const cases[] = {
        { std::nullopt, std::nullopt, false },
        { "1", std::nullopt, true },
        { "8", std::nullopt, true },
        // glibc ignores a value it cannot read; the user set the variable all the same.
        { "", std::nullopt, true },
        { "many", std::nullopt, true },
        { std::nullopt, "glibc.malloc.arena_max=4", true },
        { std::nullopt, "glibc.malloc.trim_threshold=65536:glibc.malloc.arena_max=1", true },
        { std::nullopt, "glibc.malloc.arena_max=1:glibc.malloc.trim_threshold=65536", true },
        { std::nullopt, "", false },
        { std::nullopt, "glibc.malloc.trim_threshold=65536", false },
        { std::nullopt, "glibc.malloc.arena_test=2", false },
        // Only the whole name counts, and only as a name.
        { std::nullopt, "glibc.malloc.arena_max", false },
        { std::nullopt, "xglibc.malloc.arena_max=2", false },
        { std::nullopt, "glibc.malloc.arena_maxx=2", false },
        { std::nullopt, "glibc.malloc.trim_threshold=glibc.malloc.arena_max=2", false },
        { std::nullopt, "::glibc.malloc.arena_max=2::", true },
        { "2", "glibc.malloc.trim_threshold=65536", true },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(testing::Message() << "MALLOC_ARENA_MAX " << c.arena_max.value_or("(unset)")
                                        << ", GLIBC_TUNABLES " << c.tunables.value_or("(unset)"));
        EXPECT_EQ(malloc_arena_limit_chosen(c.arena_max, c.tunables), c.chosen);
    }
}

}
}
