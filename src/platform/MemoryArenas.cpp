/*
 * Tunes the C library's allocator through mallopt, each setting yielding to its environment
 * variable.
 */
#include "platform/MemoryArenas.h"

#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

void limitMemoryArenas(int count) {
#if defined(M_ARENA_MAX)
    // A count below 1 changes nothing.
    if (std::getenv("MALLOC_ARENA_MAX") == nullptr && count >= 1) {
        mallopt(M_ARENA_MAX, count);
    }
#else
    (void)count;
#endif
}

void keepFreedMemory() {
#if defined(M_MMAP_THRESHOLD) && defined(M_TRIM_THRESHOLD)
    // 32 MB is the largest threshold the library takes on 64-bit systems.
    if (std::getenv("MALLOC_MMAP_THRESHOLD_") == nullptr) {
        mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    }
    // Up to 1 GB free at the top of the heap stays with the process.
    if (std::getenv("MALLOC_TRIM_THRESHOLD_") == nullptr) {
        mallopt(M_TRIM_THRESHOLD, 1024 * 1024 * 1024);
    }
#endif
}
