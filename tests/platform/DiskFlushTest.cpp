#include "platform/DiskFlush.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/TestDirectory.h"

namespace {

/// The pages of the file that the system holds in its cache, or -1 when that cannot be seen.
long cachedPages(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    struct stat info {};
    long cached = -1;
    if (::fstat(fd, &info) == 0 && info.st_size > 0) {
        const auto size = static_cast<std::size_t>(info.st_size);
        void* map = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
        if (map != MAP_FAILED) {
            const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
            std::vector<unsigned char> resident((size + page - 1) / page);
            if (::mincore(map, size, resident.data()) == 0) {
                cached = 0;
                for (const unsigned char r : resident) {
                    cached += r & 1;
                }
            }
            ::munmap(map, size);
        }
    }
    ::close(fd);
    return cached;
}

/// A file whose cached pages are let go keeps its data; what is not a regular file is left
/// alone, without waiting on a pipe.
TEST(DiskFlush, ForgettingTheCachedPagesOfAFileKeepsItsData) {
    TestDirectory dir;
    std::string text;
    for (int i = 0; text.size() < (1U << 22); ++i) {
        text += std::to_string(i) + "\t\n";
    }
    writeFile("old.txt", text);
    ASSERT_TRUE(flushToDisk("old.txt"));  // only pages on the disk can be let go
    ASSERT_EQ(readFile("old.txt"), text);
    const long before = cachedPages("old.txt");
    struct statfs system {};
    ASSERT_EQ(::statfs(".", &system), 0);
    constexpr long tmpfsMagic = 0x01021994;  // a file system in memory keeps every page
    const bool observable = before > 0 && static_cast<long>(system.f_type) != tmpfsMagic;

    EXPECT_TRUE(forgetCachedPages("old.txt"));
    if (observable) {
        EXPECT_LT(cachedPages("old.txt"), before / 4) << before << " pages cached before";
    }
    EXPECT_EQ(readFile("old.txt"), text);

    ASSERT_EQ(::mkfifo("pipe", 0600), 0);
    EXPECT_FALSE(forgetCachedPages("pipe"));
    ASSERT_EQ(::symlink("old.txt", "link"), 0);
    EXPECT_FALSE(forgetCachedPages("link"));
    EXPECT_FALSE(forgetCachedPages("missing.txt"));
}

}  // namespace
