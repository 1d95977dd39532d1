#include "player/player_shared.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace tideloom {

void release_free_memory()
{
#if defined(__GLIBC__)
    // Walks every arena and returns their free pages, not only the top of the main heap.
    malloc_trim(0);
#endif
}

}
