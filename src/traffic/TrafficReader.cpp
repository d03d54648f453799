#include "traffic/TrafficReader.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

/// What decides whether a line's truck is kept, and the speed the settings give it.
struct LineRules {
    int minimumGrossWeight = 0;
    bool useConstantSpeed = false;
    int speed = 0;
};

namespace {

/// Characters of a line that are kept: the record's 78 columns and room for a carriage return.
/// Columns beyond the record are never read, so a longer line is cut here, however long it is.
constexpr std::size_t keptLineLength = 80;

/// Reads a file in large chunks and hands out its lines without their line feeds.
class LineSource {
public:
    explicit LineSource(int fd)
        : fd_(fd), buffer_(std::make_unique_for_overwrite<char[]>(bufferSize)) {}

    /// Next line, at most keptLineLength characters of it; false at the end of the file.
    bool next(std::string_view& line) {
        carry_.clear();
        bool carried = false;
        for (;;) {
            if (pos_ == end_) {
                if (!fill()) {
                    if (carried) {
                        line = carry_;
                        return true;
                    }
                    return false;
                }
            }
            const char* start = buffer_.get() + pos_;
            const std::size_t available = end_ - pos_;
            const void* found = std::memchr(start, '\n', available);
            const std::size_t length =
                found != nullptr ? static_cast<std::size_t>(static_cast<const char*>(found) - start)
                                 : available;
            if (found != nullptr && !carried) {
                line = std::string_view(start, length);
                pos_ += length + 1;
                return true;
            }
            if (carry_.size() < keptLineLength) {
                carry_.append(start, std::min(length, keptLineLength - carry_.size()));
            }
            carried = true;
            if (found != nullptr) {
                pos_ += length + 1;
                line = carry_;
                return true;
            }
            pos_ = end_;
        }
    }

private:
    bool fill() {
        for (;;) {
            const ssize_t n = ::read(fd_, buffer_.get(), bufferSize);
            if (n > 0) {
                pos_ = 0;
                end_ = static_cast<std::size_t>(n);
                return true;
            }
            if (n < 0 && errno == EINTR) {
                continue;
            }
            return false;
        }
    }

    /// Bytes read at a time. Left uninitialised: only what read() filled is looked at, so a
    /// small file costs no clearing of the whole buffer.
    static constexpr std::size_t bufferSize = std::size_t{1} << 20;

    int fd_;
    std::unique_ptr<char[]> buffer_;
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
    std::string carry_;
};

/// Files from this size up are parsed on several threads when the run has them.
constexpr off_t parallelReadBytes = off_t{1} << 22;
constexpr int maxReadThreads = 16;

/// Parses one line (without its line feed) and keeps its truck unless a rule drops it.
void takeLine(std::string_view line, const LineRules& rules, std::vector<Vehicle>& trucks,
              int& droppedForSpeed) {
    if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
    }
    if (line.empty()) {
        return;
    }
    Vehicle truck(line.substr(0, std::min<std::size_t>(line.size(), Vehicle::recordLength)));
    if (truck.grossWeight < rules.minimumGrossWeight) {
        return;
    }
    if (rules.useConstantSpeed) {
        truck.setAttribute(9, rules.speed);
    }
    // A truck without a positive speed would never cross a span (its times divide by it).
    if (truck.speed <= 0) {
        ++droppedForSpeed;
        return;
    }
    trucks.push_back(truck);
}

/// Parses the lines of text, the last one with or without its line feed.
void takeLines(std::string_view text, const LineRules& rules, std::vector<Vehicle>& trucks,
               int& droppedForSpeed) {
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::size_t length = end == std::string_view::npos ? text.size() : end;
        takeLine(text.substr(0, std::min(length, keptLineLength)), rules, trucks, droppedForSpeed);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    }
}

}  // namespace

bool TrafficReader::readInParallel(int fd, std::size_t size, int threads, const LineRules& rules) {
    void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (mapped == MAP_FAILED) {
        return false;
    }
    const std::string_view text(static_cast<const char*>(mapped), size);
    // Pieces of about equal size, each ending after a line feed (the last at the end), so that
    // every line lies in one piece; the trucks are joined in file order.
    std::vector<std::size_t> starts{0};
    for (int k = 1; k < threads; ++k) {
        const std::size_t at = std::max(
            starts.back(), size / static_cast<std::size_t>(threads) * static_cast<std::size_t>(k));
        const std::size_t feed = text.find('\n', at);
        starts.push_back(feed == std::string_view::npos ? size : feed + 1);
    }
    starts.push_back(size);
    struct Piece {
        std::vector<Vehicle> trucks;
        int dropped = 0;
    };
    std::vector<Piece> pieces(static_cast<std::size_t>(threads));
    const auto parse = [&](std::size_t k) {
        takeLines(text.substr(starts[k], starts[k + 1] - starts[k]), rules, pieces[k].trucks,
                  pieces[k].dropped);
    };
    {
        std::vector<std::jthread> workers;
        std::size_t done = 1;
        for (std::size_t k = 1; k < pieces.size(); ++k) {
            try {
                workers.emplace_back(parse, k);
            } catch (const std::system_error&) {
                break;  // no more threads: the rest is parsed here
            }
            done = k + 1;
        }
        parse(0);
        for (std::size_t k = done; k < pieces.size(); ++k) {
            parse(k);
        }
    }
    ::munmap(mapped, size);
    std::size_t total = destination_.size();
    for (const Piece& piece : pieces) {
        total += piece.trucks.size();
    }
    destination_.reserve(total);
    for (Piece& piece : pieces) {
        destination_.insert(destination_.end(), piece.trucks.begin(), piece.trucks.end());
        droppedForSpeed_ += piece.dropped;
        piece.trucks = std::vector<Vehicle>();
    }
    return true;
}

TrafficReader::TrafficReader(AnalysisData& data, std::string fileName)
    : data_(data), destination_(data.vehicles) {
    opened_ = readTrafficFile(fileName);
}

bool TrafficReader::readTrafficFile(const std::string& fileName) {
    // A name holding a NUL byte would name another file than the one written in the settings.
    if (fileName.find('\0') != std::string::npos) {
        return false;
    }
    const int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
        ::close(fd);
        return false;
    }

    LineRules rules;
    rules.minimumGrossWeight = data_.minimumGrossWeight;
    rules.useConstantSpeed = data_.useConstantSpeed;
    if (data_.useConstantSpeed) {
        rules.speed = static_cast<int>(data_.constantSpeed * 2.7777777777777777);
    }
    const int threads = std::min(data_.simulationThreads, maxReadThreads);
    if (threads > 1 && S_ISREG(info.st_mode) && info.st_size >= parallelReadBytes &&
        readInParallel(fd, static_cast<std::size_t>(info.st_size), threads, rules)) {
        ::close(fd);
        vehicleCount_ = static_cast<int>(destination_.size());
        return true;
    }
    LineSource source(fd);
    std::string_view line;
    while (source.next(line)) {
        takeLine(line, rules, destination_, droppedForSpeed_);
    }
    ::close(fd);
    vehicleCount_ = static_cast<int>(destination_.size());
    return true;
}

int TrafficReader::countInDirection(int value) const {
    int count = 0;
    for (const Vehicle& v : destination_) {
        count += v.direction == value ? 1 : 0;
    }
    return count;
}

int TrafficReader::countInLane(int value) const {
    int count = 0;
    for (const Vehicle& v : destination_) {
        count += v.lane == value ? 1 : 0;
    }
    return count;
}

void assignLanes(AnalysisData& data, int direction1Count, int direction2Count) {
    data.directionCount = (direction1Count > 0 && direction2Count > 0) ? 2 : 1;
    data.lane1Trucks.clear();
    data.lane2Trucks.clear();
    const int count = static_cast<int>(data.vehicles.size());
    for (int i = 0; i < count; ++i) {
        const Vehicle& v = data.vehicles[static_cast<std::size_t>(i)];
        const int key = data.directionCount == 2 ? v.direction : v.lane;
        if (key == 1) {
            data.lane1Trucks.push_back(i);
        } else if (key == 2) {
            data.lane2Trucks.push_back(i);
        }
    }
}
