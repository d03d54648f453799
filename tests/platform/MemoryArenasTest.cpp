#include "platform/MemoryArenas.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstddef>
#include <cstdlib>

namespace {

long minorFaults() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

/// Allocates a block, writes a byte on every page of it and frees it again.
void writeBlock(std::size_t bytes) {
    auto* block = static_cast<volatile char*>(std::malloc(bytes));
    ASSERT_NE(block, nullptr);
    for (std::size_t i = 0; i < bytes; i += 4096) {
        block[i] = 1;
    }
    std::free(const_cast<char*>(block));
}

}  // namespace

/// A large block freed stays with the heap and serves the next block of its size: written
/// again, it takes (almost) no page fault, where by default every one of its 2,048 pages
/// would fault anew.
TEST(MemoryArenas, AFreedBlockServesTheNextOneWithoutNewPages) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers bring an allocator of their own";
#else
    if (std::getenv("MALLOC_MMAP_THRESHOLD_") != nullptr ||
        std::getenv("MALLOC_TRIM_THRESHOLD_") != nullptr) {
        GTEST_SKIP() << "the environment sets the heap's thresholds";
    }
    keepFreedMemory();
    constexpr std::size_t bytes = std::size_t{8} << 20;
    writeBlock(bytes);
    const long before = minorFaults();
    writeBlock(bytes);
    EXPECT_LT(minorFaults() - before, 100);
#endif
}
