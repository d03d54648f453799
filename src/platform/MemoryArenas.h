#pragma once

/// Limits the C library's heaps ("arenas") that the threads of the process allocate from to
/// the given number, unless the environment sets it (MALLOC_ARENA_MAX). Call it before the
/// threads start. By default the library gives threads up to eight heaps per core, and each
/// keeps the memory its threads freed for them: the memory of results computed on many
/// threads and freed after the merge is then held many times over.
void limitMemoryArenas(int count);
