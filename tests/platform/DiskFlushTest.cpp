#include "platform/DiskFlush.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "support/PageCache.h"
#include "support/TestDirectory.h"

namespace {

/// A file whose cached pages are let go keeps its data; what is not a regular file is left
/// alone, without waiting on a pipe.
TEST(DiskFlush, ForgettingTheCachedPagesOfAFileKeepsItsData) {
    TestDirectory dir;
    const std::string text = severalPages();
    writeFile("old.txt", text);
    ASSERT_TRUE(flushToDisk("old.txt"));  // only pages on the disk can be let go
    ASSERT_EQ(readFile("old.txt"), text);
    const long before = cachedPages("old.txt");
    const bool observable = before > 0 && cacheCanBeDropped();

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
