/*
 * Caps glibc's malloc arenas through mallopt, unless the environment already names a limit. The
 * decision is a pure function of two variables' values; with another C library the limiting step
 * does nothing.
 */
#include "app/malloc_arenas.h"

#include "base/environment.h"

#include <string_view>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace tideloom {

bool malloc_arena_limit_chosen(std::optional<std::string> const& malloc_arena_max,
    std::optional<std::string> const& glibc_tunables)
{
    if (malloc_arena_max)
        return true;
    if (!glibc_tunables)
        return false;
    std::string_view rest = *glibc_tunables;
    while (!rest.empty()) {
        auto end = rest.find(':');
        std::string_view entry = rest.substr(0, end);
        auto equals = entry.find('=');
        // The whole name must match; an entry without "=" is passed over.
        if (equals != std::string_view::npos && entry.substr(0, equals) == "glibc.malloc.arena_max")
            return true;
        if (end == std::string_view::npos)
            break;
        // Drops the colon too: for "a=1:b=2" end is 3, so four characters go.
        rest.remove_prefix(end + 1);
    }
    return false;
}

void limit_malloc_arenas()
{
#if defined(__GLIBC__)
    // A value the user set stays theirs: mallopt would override it.
    if (!malloc_arena_limit_chosen(read_env("MALLOC_ARENA_MAX"), read_env("GLIBC_TUNABLES")))
        mallopt(M_ARENA_MAX, program_malloc_arenas);
#endif
}

}
