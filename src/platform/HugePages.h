#pragma once

#include <sys/mman.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

/// Asks the kernel to back the whole huge pages within [begin, end) with huge pages where it
/// can, for memory not touched yet: it is then filled with far fewer page faults. Only the
/// advice can fail, which changes nothing but the speed.
inline void adviseHugePages(const void* begin, const void* end) {
    constexpr std::uintptr_t huge = std::uintptr_t{1} << 21;
    const std::uintptr_t first = (reinterpret_cast<std::uintptr_t>(begin) + huge - 1) & ~(huge - 1);
    const std::uintptr_t last = reinterpret_cast<std::uintptr_t>(end) & ~(huge - 1);
    if (last > first) {
        ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
    }
}

/// Reserves room for count elements in an empty list and asks for huge pages to back it: a
/// large list is then filled with far fewer page faults, and read with fewer TLB misses.
template <typename T>
void reserveOnHugePages(std::vector<T>& list, std::size_t count) {
    list.reserve(count);
    adviseHugePages(list.data(), list.data() + list.capacity());
}

/// Appends value, a list that is full first growing to twice its room (at least minimum
/// elements) with huge pages asked for the room it has not filled.
template <typename T>
void appendOnHugePages(std::vector<T>& list, const T& value, std::size_t minimum) {
    if (list.size() == list.capacity()) {
        list.reserve(std::max(2 * list.capacity(), minimum));
        adviseHugePages(list.data() + list.size(), list.data() + list.capacity());
    }
    list.push_back(value);
}
