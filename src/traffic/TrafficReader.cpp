#include "traffic/TrafficReader.h"

#include "platform/NewMemory.h"
#include "platform/Processor.h"

#include <fcntl.h>
#include <immintrin.h>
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

/// Regular files from mappedReadBytes up are mapped and parsed in place, from parallelReadBytes
/// up on several threads when the run has them; smaller ones, and what is not a regular file,
/// are read in chunks. A mapped file has its lines counted first, so its list of trucks gets
/// its exact room and that room's pages in one call (see provideMemory).
constexpr off_t mappedReadBytes = off_t{1} << 16;
constexpr off_t parallelReadBytes = off_t{1} << 22;
constexpr int maxReadThreads = 16;

/// The record of a line (without its line feed): its first 78 columns, without a carriage
/// return; empty for a line that holds no truck.
std::string_view recordOf(std::string_view line) {
    if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
    }
    return line.substr(0, std::min<std::size_t>(line.size(), Vehicle::recordLength));
}

/// Applies the rules to a truck just parsed; false when they drop it.
bool keptByRules(Vehicle& truck, const LineRules& rules, int& droppedForSpeed) {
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

/// Parses one line (without its line feed) into truck; false when a rule drops the truck.
bool parseLine(std::string_view line, const LineRules& rules, Vehicle& truck,
               int& droppedForSpeed) {
    const std::string_view record = recordOf(line);
    if (record.empty()) {
        return false;
    }
    truck = Vehicle(record);
    return keptByRules(truck, rules, droppedForSpeed);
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

/// The line feeds of [data, data + size), 32 bytes at a time: each lane of a byte counts up to
/// 255 of them before the lanes are summed.
__attribute__((target("avx2"))) std::size_t lineFeedsAvx2(const char* data, std::size_t size) {
    const __m256i feed = _mm256_set1_epi8('\n');
    const __m256i zero = _mm256_setzero_si256();
    std::size_t count = 0;
    std::size_t i = 0;
    while (size - i >= 32) {
        const std::size_t blocks = std::min<std::size_t>((size - i) / 32, 255);
        __m256i lanes = zero;
        for (std::size_t b = 0; b < blocks; ++b, i += 32) {
            const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i));
            lanes = _mm256_sub_epi8(lanes, _mm256_cmpeq_epi8(bytes, feed));  // -1 per feed
        }
        const __m256i sums = _mm256_sad_epu8(lanes, zero);
        count += static_cast<std::size_t>(_mm256_extract_epi64(sums, 0)) +
                 static_cast<std::size_t>(_mm256_extract_epi64(sums, 1)) +
                 static_cast<std::size_t>(_mm256_extract_epi64(sums, 2)) +
                 static_cast<std::size_t>(_mm256_extract_epi64(sums, 3));
    }
    return count + static_cast<std::size_t>(std::count(data + i, data + size, '\n'));
}

/// The lines of text, the last one with or without its line feed.
std::size_t countLines(std::string_view text) {
    const std::size_t feeds =
        processorHasAvx2() ? lineFeedsAvx2(text.data(), text.size())
                           : static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    return feeds + (!text.empty() && text.back() != '\n' ? 1 : 0);
}

/// Calls line(l) for each line l of text (without its line feed), the last one with or without
/// its line feed, at most keptLineLength characters of each.
template <typename Line>
void forEachLine(std::string_view text, const Line& line) {
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::size_t length = end == std::string_view::npos ? text.size() : end;
        line(text.substr(0, std::min(length, keptLineLength)));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    }
}

/// Parses the lines of text into out, one slot per kept truck; returns the trucks kept.
template <typename Tally>
std::size_t parseLines(std::string_view text, const LineRules& rules, Vehicle* out,
                       int& droppedForSpeed, Tally& tally) {
    std::size_t kept = 0;
    forEachLine(text, [&](std::string_view line) {
        if (parseLine(line, rules, out[kept], droppedForSpeed)) {
            tally.add(out[kept]);
            ++kept;
        }
    });
    return kept;
}

/// Parses one line onto the end of out, the truck built in its place, unless a rule drops it.
template <typename Tally>
void appendLine(std::string_view line, const LineRules& rules, std::vector<Vehicle>& out,
                int& droppedForSpeed, Tally& tally) {
    const std::string_view record = recordOf(line);
    if (record.empty()) {
        return;
    }
    Vehicle& truck = out.emplace_back(record);
    if (keptByRules(truck, rules, droppedForSpeed)) {
        tally.add(truck);
    } else {
        out.pop_back();
    }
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
    if (pieces == 1) {
        // One piece: the trucks are built in the list's reserved room, each once.
        if (destination_.empty()) {
            destination_.reserve(offsets[1]);
            provideMemory(destination_.data(), destination_.capacity() * sizeof(Vehicle));
        } else {
            destination_.reserve(base + offsets[1]);
        }
        forEachLine(text, [&](std::string_view line) {
            appendLine(line, rules, destination_, droppedForSpeed_, tally_);
        });
        ::munmap(mapped, size);
        return true;
    }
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
    std::vector<Tally> tallies(pieces);
    runEach(pieces, [&](std::size_t k) {
        kept[k] =
            parseLines(piece(k), rules, destination_.data() + offsets[k], dropped[k], tallies[k]);
    });
    for (const Tally& t : tallies) {
        tally_.add(t);
    }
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
    tally_ = {};
    tallied_ = destination_.empty();
    if (S_ISREG(info.st_mode) && info.st_size >= mappedReadBytes &&
        readInParallel(fd, static_cast<std::size_t>(info.st_size),
                       info.st_size >= parallelReadBytes ? threads : 1, rules)) {
        ::close(fd);
        vehicleCount_ = static_cast<int>(destination_.size());
        talliedSize_ = destination_.size();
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
        appendLine(line, rules, destination_, droppedForSpeed_, tally_);
    }
    ::close(fd);
    vehicleCount_ = static_cast<int>(destination_.size());
    talliedSize_ = destination_.size();
    return true;
}

bool readTrafficLine(std::string_view line, const RunSettings& settings, Vehicle& truck,
                     int& droppedForSpeed) {
    return parseLine(line.substr(0, std::min(line.size(), keptLineLength)), lineRules(settings),
                     truck, droppedForSpeed);
}

const TrafficReader::Tally* TrafficReader::tallyOfList() const {
    return tallied_ && destination_.size() == talliedSize_ ? &tally_ : nullptr;
}

int TrafficReader::countInDirection(int value) const {
    if (const Tally* tally = tallyOfList(); tally != nullptr && (value == 1 || value == 2)) {
        return tally->direction[value - 1];
    }
    int count = 0;
    for (const Vehicle& v : destination_) {
        count += v.direction == value ? 1 : 0;
    }
    return count;
}

int TrafficReader::countInLane(int value) const {
    if (const Tally* tally = tallyOfList(); tally != nullptr && (value == 1 || value == 2)) {
        return tally->lane[value - 1];
    }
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
