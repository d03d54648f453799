#include "platform/MemoryArenas.h"

#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

void limitMemoryArenas(int count) {
#if defined(M_ARENA_MAX)
    if (std::getenv("MALLOC_ARENA_MAX") == nullptr && count >= 1) {
        mallopt(M_ARENA_MAX, count);
    }
#else
    (void)count;
#endif
}
