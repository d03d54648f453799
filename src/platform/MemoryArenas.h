#pragma once

/// Limits the C library's heaps ("arenas") that the threads of the process allocate from to
/// the given number, unless the environment sets it (MALLOC_ARENA_MAX). Call it before the
/// threads start. By default the library gives threads up to eight heaps per core, and each
/// keeps the memory its threads freed for them: the memory of results computed on many
/// threads and freed after the merge is then held many times over.
void limitMemoryArenas(int count);

/// Lets the C library's heap keep the memory freed in it for the allocations that follow,
/// blocks of up to 32 MB taken from the heap too, unless the environment sets the heap's
/// thresholds (MALLOC_MMAP_THRESHOLD_, MALLOC_TRIM_THRESHOLD_). By default the library hands
/// large blocks straight back to the system when they are freed, so that the next span's
/// results, as large as the last one's, get new pages, each costing a page fault.
void keepFreedMemory();
