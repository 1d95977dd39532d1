#include "player/player_shared.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

// A sanitizer brings its own allocator: glibc's heap is then never set up by a first malloc, and two
// threads trimming it at once can meet it half made. There is nothing of glibc's to give back anyway.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TIDELOOM_OWN_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define TIDELOOM_OWN_ALLOCATOR 1
#endif
#endif

namespace tideloom {

void release_free_memory()
{
#if defined(__GLIBC__) && !defined(TIDELOOM_OWN_ALLOCATOR)
    // Walks every arena and returns their free pages, not only the top of the main heap.
    malloc_trim(0);
#endif
}

}
