#pragma once

// How many malloc arenas the program's process may use. glibc gives each new thread an arena of its own,
// up to eight per core, and keeps what an arena once held: every mpv instance runs a dozen threads, so
// each play and close left freed memory scattered over dozens of arenas that the next instance's threads
// did not reuse, and the process grew with every cycle. A few shared arenas level that off.

#include <optional>
#include <string>

namespace tideloom {

// The program's own limit, used unless the user chose one.
inline constexpr int program_malloc_arenas = 2;

// Whether the environment already sets the limit, which glibc then applies by itself: MALLOC_ARENA_MAX with
// any value, or a glibc.malloc.arena_max entry among GLIBC_TUNABLES' colon-separated name=value entries.
bool malloc_arena_limit_chosen(std::optional<std::string> const& malloc_arena_max,
    std::optional<std::string> const& glibc_tunables);

// Sets the program's limit unless the environment chose one. Call first in main, before any thread
// starts: a thread keeps the arena it was given.
void limit_malloc_arenas();

}
