#include "platform/NewMemory.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace {

/// Memory of its own, unmapped at the end.
struct Mapping {
    explicit Mapping(std::size_t bytes) : size(bytes) {
        void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        data = p == MAP_FAILED ? nullptr : static_cast<unsigned char*>(p);
    }
    ~Mapping() {
        if (data != nullptr) {
            ::munmap(data, size);
        }
    }
    std::size_t size;
    unsigned char* data;
};

std::size_t residentPages(const Mapping& m, std::size_t page) {
    std::vector<unsigned char> resident(m.size / page);
    if (::mincore(m.data, m.size, resident.data()) != 0) {
        return 0;
    }
    std::size_t count = 0;
    for (unsigned char r : resident) {
        count += r & 1;
    }
    return count;
}

}  // namespace

/// The pages wholly inside the range are given their memory, what was written stays, and the
/// pages the range only touches, and ranges without a whole page, are left alone.
TEST(NewMemory, GivesTheWholePagesOfARangeAndKeepsTheirContents) {
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    Mapping m(64 * page);
    ASSERT_NE(m.data, nullptr);
    // Pages 3 and 40 written before, with a pattern.
    std::memset(m.data + 3 * page, 0x5a, page);
    std::memset(m.data + 40 * page, 0xa5, page);
    ASSERT_EQ(residentPages(m, page), 2U);

    // Nothing for a range within one page, or empty, or at no address.
    provideMemory(m.data + 10 * page + 1, page - 2);
    provideMemory(m.data + 20 * page, 0);
    provideMemory(nullptr, 8 * page);
    EXPECT_EQ(residentPages(m, page), 2U);

    // Whether this kernel can give memory ahead at all (Linux 5.14 and later).
    Mapping probe(page);
    ASSERT_NE(probe.data, nullptr);
    if (::madvise(probe.data, page, 23 /* MADV_POPULATE_WRITE */) != 0) {
        GTEST_SKIP() << "the kernel cannot give memory ahead";
    }

    // From the middle of page 2 to the middle of page 50: pages 3 to 49.
    provideMemory(m.data + 2 * page + page / 2, 48 * page);
    std::vector<unsigned char> resident(64);
    ASSERT_EQ(::mincore(m.data, m.size, resident.data()), 0);
    for (std::size_t p = 0; p < 64; ++p) {
        const bool inside = p >= 3 && p <= 49;
        EXPECT_EQ((resident[p] & 1) != 0, inside || p == 40) << "page " << p;
    }
    for (std::size_t i = 0; i < page; ++i) {
        ASSERT_EQ(m.data[3 * page + i], 0x5a);
        ASSERT_EQ(m.data[40 * page + i], 0xa5);
        ASSERT_EQ(m.data[20 * page + i], 0);
    }
}
