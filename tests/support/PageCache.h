#pragma once

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <string>
#include <vector>

/// The pages of the file that the system holds in its cache, or -1 when that cannot be seen.
inline long cachedPages(const std::string& path) {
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

/// True when the file system of the working directory can let go of a file's cached pages
/// (one in memory, tmpfs, keeps them all).
inline bool cacheCanBeDropped() {
    struct statfs system {};
    constexpr long tmpfsMagic = 0x01021994;
    return ::statfs(".", &system) == 0 && static_cast<long>(system.f_type) != tmpfsMagic;
}

/// A text of about 4 MiB, many pages of a file.
inline std::string severalPages() {
    std::string text;
    for (int i = 0; text.size() < (1U << 22); ++i) {
        text += std::to_string(i) + "\t\n";
    }
    return text;
}
