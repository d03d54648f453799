#pragma once

#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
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

/// The bytes of the file whose place on the disk is not yet chosen: data in the cache that the
/// system has not begun to write out (delayed allocation, as ext4 and XFS do it); -1 when the
/// file system does not tell.
inline long long bytesAwaitingTheirPlace(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    constexpr unsigned room = 512;
    std::vector<unsigned char> buffer(sizeof(fiemap) + room * sizeof(fiemap_extent));
    auto* map = reinterpret_cast<fiemap*>(buffer.data());
    long long awaiting = 0;
    __u64 start = 0;
    for (;;) {
        std::fill(buffer.begin(), buffer.end(), 0);
        map->fm_start = start;
        map->fm_length = FIEMAP_MAX_OFFSET - start;
        map->fm_extent_count = room;
        if (::ioctl(fd, FS_IOC_FIEMAP, map) != 0) {
            awaiting = -1;
            break;
        }
        bool last = map->fm_mapped_extents == 0;
        for (unsigned i = 0; i < map->fm_mapped_extents; ++i) {
            const fiemap_extent& extent = map->fm_extents[i];
            if ((extent.fe_flags & FIEMAP_EXTENT_DELALLOC) != 0) {
                awaiting += static_cast<long long>(extent.fe_length);
            }
            start = extent.fe_logical + extent.fe_length;
            last = last || (extent.fe_flags & FIEMAP_EXTENT_LAST) != 0;
        }
        if (last) {
            break;
        }
    }
    ::close(fd);
    return awaiting;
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
