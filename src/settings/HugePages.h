#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <vector>

/// Reserves room for count elements in an empty list and asks the kernel to back it with huge
/// pages where it can: a large list is then filled with far fewer page faults, and read with
/// fewer TLB misses. Only the advice can fail, which changes nothing but the speed.
template <typename T>
void reserveOnHugePages(std::vector<T>& list, std::size_t count) {
    list.reserve(count);
    constexpr std::uintptr_t huge = std::uintptr_t{1} << 21;
    const auto begin = reinterpret_cast<std::uintptr_t>(list.data());
    const std::uintptr_t end = begin + list.capacity() * sizeof(T);
    const std::uintptr_t first = (begin + huge - 1) & ~(huge - 1);
    const std::uintptr_t last = end & ~(huge - 1);
    if (last > first) {
        ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
    }
}
