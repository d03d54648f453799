#include "traffic/TrafficReader.h"

#include "platform/NewMemory.h"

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

/// Regular files from this size up are mapped and parsed in place, on several threads when the
/// run has them; smaller ones, and what is not a regular file, are read in chunks.
constexpr off_t parallelReadBytes = off_t{1} << 22;
constexpr int maxReadThreads = 16;

/// Parses one line (without its line feed) into truck; false when a rule drops the truck.
bool parseLine(std::string_view line, const LineRules& rules, Vehicle& truck,
               int& droppedForSpeed) {
    if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
    }
    if (line.empty()) {
        return false;
    }
    truck = Vehicle(line.substr(0, std::min<std::size_t>(line.size(), Vehicle::recordLength)));
    if (truck.grossWeight < rules.minimumGrossWeight) {
        return false;
    }
    if (rules.useConstantSpeed) {
        truck.setAttribute(9, rules.speed);
    }
    // A truck without a positive speed would never cross a span (its times divide by it).
    if (truck.speed <= 0) {
        ++droppedForSpeed;
        return false;
    }
    return true;
}

LineRules lineRules(const RunSettings& settings) {
    LineRules rules;
    rules.minimumGrossWeight = settings.minimumGrossWeight;
    rules.useConstantSpeed = settings.useConstantSpeed;
    if (settings.useConstantSpeed) {
        rules.speed = static_cast<int>(settings.constantSpeed * 2.7777777777777777);
    }
    return rules;
}

/// The lines of text, the last one with or without its line feed.
std::size_t countLines(std::string_view text) {
    const auto feeds = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    return feeds + (!text.empty() && text.back() != '\n' ? 1 : 0);
}

/// Parses the lines of text into out, one slot per kept truck; returns the trucks kept.
std::size_t parseLines(std::string_view text, const LineRules& rules, Vehicle* out,
                       int& droppedForSpeed) {
    std::size_t kept = 0;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::size_t length = end == std::string_view::npos ? text.size() : end;
        if (parseLine(text.substr(0, std::min(length, keptLineLength)), rules, out[kept],
                      droppedForSpeed)) {
            ++kept;
        }
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    }
    return kept;
}

/// Runs work(k) for k in [0, count), on threads of their own where they can be had.
template <typename Work>
void runEach(std::size_t count, const Work& work) {
    std::vector<std::jthread> threads;
    std::size_t started = 1;
    for (std::size_t k = 1; k < count; ++k) {
        try {
            threads.emplace_back(work, k);
        } catch (const std::system_error&) {
            break;  // no more threads: the rest is done here
        }
        started = k + 1;
    }
    work(std::size_t{0});
    for (std::size_t k = started; k < count; ++k) {
        work(k);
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
    // Each piece parses into its own stretch of the list, as long as its lines; the stretches
    // are then closed up over the lines that gave no truck.
    const auto pieces = static_cast<std::size_t>(threads);
    std::vector<std::size_t> offsets(pieces + 1, 0);
    std::vector<std::size_t> kept(pieces, 0);
    std::vector<int> dropped(pieces, 0);
    const auto piece = [&](std::size_t k) {
        return text.substr(starts[k], starts[k + 1] - starts[k]);
    };
    runEach(pieces, [&](std::size_t k) { offsets[k + 1] = countLines(piece(k)); });
    const std::size_t base = destination_.size();
    offsets[0] = base;
    for (std::size_t k = 0; k < pieces; ++k) {
        offsets[k + 1] += offsets[k];
    }
    if (destination_.empty()) {
        // Every slot is written below: its pages are had in one call, not a fault each.
        destination_.reserve(offsets[pieces]);
        provideMemory(destination_.data(), destination_.capacity() * sizeof(Vehicle));
    }
    destination_.resize(offsets[pieces]);
    runEach(pieces, [&](std::size_t k) {
        kept[k] = parseLines(piece(k), rules, destination_.data() + offsets[k], dropped[k]);
    });
    ::munmap(mapped, size);
    std::size_t end = base;
    for (std::size_t k = 0; k < pieces; ++k) {
        const auto from = destination_.begin() + static_cast<std::ptrdiff_t>(offsets[k]);
        if (offsets[k] != end) {
            std::copy(from, from + static_cast<std::ptrdiff_t>(kept[k]),
                      destination_.begin() + static_cast<std::ptrdiff_t>(end));
        }
        end += kept[k];
        droppedForSpeed_ += dropped[k];
    }
    destination_.resize(end);
    return true;
}

TrafficReader::TrafficReader(Traffic& traffic, const RunSettings& settings, int threads,
                             std::string fileName)
    : settings_(settings), threads_(threads), destination_(traffic.vehicles) {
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

    const LineRules rules = lineRules(settings_);
    const int threads = std::clamp(threads_, 1, maxReadThreads);
    if (S_ISREG(info.st_mode) && info.st_size >= parallelReadBytes &&
        readInParallel(fd, static_cast<std::size_t>(info.st_size), threads, rules)) {
        ::close(fd);
        vehicleCount_ = static_cast<int>(destination_.size());
        return true;
    }
    LineSource source(fd);
    std::string_view line;
    // Room for a truck per record of 78 columns and its line end: the list then grows without
    // copying itself over and over (reserved pages not written stay unused).
    if (S_ISREG(info.st_mode) && info.st_size > 0) {
        destination_.reserve(destination_.size() + static_cast<std::size_t>(info.st_size) / 79 + 1);
    }
    while (source.next(line)) {
        Vehicle truck;
        if (parseLine(line, rules, truck, droppedForSpeed_)) {
            destination_.push_back(truck);
        }
    }
    ::close(fd);
    vehicleCount_ = static_cast<int>(destination_.size());
    return true;
}

bool readTrafficLine(std::string_view line, const RunSettings& settings, Vehicle& truck,
                     int& droppedForSpeed) {
    return parseLine(line.substr(0, std::min(line.size(), keptLineLength)), lineRules(settings),
                     truck, droppedForSpeed);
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

void assignLanes(Traffic& data, int direction1Count, int direction2Count) {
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
