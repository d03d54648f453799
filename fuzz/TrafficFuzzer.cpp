// Any bytes as a traffic file: every line parses into a record that formats back to 78 columns
// and reparses to the same fields; the reader keeps exactly the trucks the reading rules keep,
// under two settings; counts, period and lane lists stay consistent.

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "app/AnalysisData.h"
#include "traffic/TrafficReader.h"
#include "traffic/Vehicle.h"

namespace {

// The 33 widths add up to 78, the record length, in the order recordFields returns the values;
// checkArbitraryRecord pairs them by index.
constexpr std::array<int, Vehicle::recordFieldCount> widths = {4, 2, 2, 2, 2, 2, 2, 2, 3, 4, 3,
                                                               1, 1, 1, 3, 3, 2, 3, 2, 3, 2, 3,
                                                               2, 3, 2, 3, 2, 3, 2, 3, 2, 3, 1};

/// The record lines of a traffic file as the reader takes them: split at line feeds, one
/// carriage return dropped, empty lines skipped, the first 78 columns kept.
std::vector<std::string_view> recordLines(std::string_view file) {
    // The views point into the caller's buffer, which must outlive them.
    std::vector<std::string_view> lines;
    while (!file.empty()) {
        const std::size_t end = file.find('\n');
        std::string_view line = file.substr(0, end);
        // Each pass takes at least one character off the front, so the loop ends; a last line
        // without a line feed takes the rest.
        file.remove_prefix(end == std::string_view::npos ? file.size() : end + 1);
        // The carriage return goes before the test for emptiness, so "\r\n" yields no record,
        // while "\r\r\n" still yields one holding a single "\r".
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        if (!line.empty()) {
            lines.push_back(line.substr(0, Vehicle::recordLength));
        }
    }
    return lines;
}

void checkParsedRecord(std::string_view line) {
    Vehicle truck(line);
    const auto fields = truck.recordFields();
    for (const int value : fields) {
        FUZZ_CHECK(value >= 0 && value <= 9999);
    }
    // A parsed field never has more digits than its columns, so the record fits 78 columns.
    const std::string formatted = truck.formatRecord();
    FUZZ_CHECK(formatted.size() == static_cast<std::size_t>(Vehicle::recordLength));
    const Vehicle again(formatted);
    FUZZ_CHECK(again.recordFields() == fields);
    FUZZ_CHECK(again.formatRecord() == formatted);
    // Formatting writes a negative speed as 0, so a speed read as -12 comes back as 0 and not as
    // itself.
    FUZZ_CHECK(again.speed == std::max(truck.speed, 0));

    (void)truck.dayIndex();
    FUZZ_CHECK(std::isfinite(truck.arrivalTime()));
    // The range starts below zero on purpose: the results are dropped, and only the calls'
    // handling of odd indices is exercised.
    for (int i = -1; i <= 10; ++i) {
        (void)truck.axleWeight(i);
        (void)truck.axleSpacing(i);
    }
    truck.placeOnSpan(20.0);
    // Entry and exit times are checked only for a moving truck; checkReader likewise expects no
    // truck with a speed of 0 or less.
    if (truck.speed > 0) {
        FUZZ_CHECK(std::isfinite(truck.entryTime) && std::isfinite(truck.exitTime));
    }
}

int digitCount(int value) {
    int n = 1;
    // Zero counts as one digit and 9999 as four.
    for (; value >= 10; value /= 10) {
        ++n;
    }
    return n;
}

/// A record with arbitrary field values: formatting widens exactly by the excess digits and
/// reads back when every value fits.
void checkArbitraryRecord(std::string_view input) {
    // This also keeps the remainder below from dividing by zero on empty input.
    if (input.size() < 4) {
        return;
    }
    std::array<int, Vehicle::recordFieldCount> raw{};
    for (std::size_t f = 0; f < raw.size(); ++f) {
        std::uint32_t v = 0;
        for (std::size_t b = 0; b < 4; ++b) {
            // Four bytes make one value, highest first, wrapping round a short input: with 5
            // bytes, field 1 takes bytes 4, 0, 1 and 2. Bytes of ff ff ff ff become -1 in the
            // cast, so negative fields occur too.
            v = (v << 8) | static_cast<unsigned char>(input[(4 * f + b) % input.size()]);
        }
        raw[f] = static_cast<int>(v);
    }
    Vehicle truck;
    truck.headCode = raw[0];
    truck.day = raw[1];
    truck.month = raw[2];
    truck.year = raw[3];
    truck.hour = raw[4];
    truck.minute = raw[5];
    truck.second = raw[6];
    truck.hundredths = raw[7];
    truck.speed = raw[8];
    truck.grossWeight = raw[9];
    truck.length = raw[10];
    truck.axleCount = raw[11];
    truck.direction = raw[12];
    truck.lane = raw[13];
    truck.spareCode = raw[14];
    // The axle data takes fields 15 to 31, between the spare code and the end code in field 32.
    for (std::size_t k = 0; k < truck.axleData.size(); ++k) {
        truck.axleData[k] = raw[15 + k];
    }
    truck.endCode = raw[32];

    const auto fields = truck.recordFields();
    std::size_t expectedLength = 0;
    for (std::size_t f = 0; f < fields.size(); ++f) {
        // A value outside 0 to 9999 is written as 0: both -5 and 12000 give 0.
        const int expected = raw[f] < 0 || raw[f] > 9999 ? 0 : raw[f];
        FUZZ_CHECK(fields[f] == expected);
        // In a field two columns wide, 7 adds 2 to the length and 123 adds 3.
        expectedLength += static_cast<std::size_t>(std::max(widths[f], digitCount(expected)));
    }
    const std::string formatted = truck.formatRecord();
    FUZZ_CHECK(formatted.size() == expectedLength);
    // No field adds less than its width, so a total of 78 means that none overflowed and the
    // columns still line up for parsing.
    if (expectedLength == static_cast<std::size_t>(Vehicle::recordLength)) {
        FUZZ_CHECK(Vehicle(formatted).recordFields() == fields);
    }
    (void)truck.dayIndex();
    (void)truck.arrivalTime();
}

/// The traffic file as a file descriptor without a name in the file system.
class MemoryFile {
public:
    explicit MemoryFile(std::string_view content) : fd_(::memfd_create("traffic", MFD_CLOEXEC)) {
        FUZZ_CHECK(fd_ >= 0);
        std::size_t written = 0;
        // A write may take only part of the content, so the loop goes on from where it stopped;
        // empty content leaves an empty file.
        while (written < content.size()) {
            const ssize_t n = ::write(fd_, content.data() + written, content.size() - written);
            FUZZ_CHECK(n > 0);
            written += static_cast<std::size_t>(n);
        }
    }
    // A copy would close the same descriptor a second time.
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;
    ~MemoryFile() { ::close(fd_); }

    /// A name that opens the file afresh, from its start.
    std::string name() const { return "/proc/self/fd/" + std::to_string(fd_); }

private:
    // Owned by this object: the path from name() is good only while it lives.
    int fd_;
};

void checkReader(const std::vector<std::string_view>& lines, const MemoryFile& file,
                 bool constantSpeed, int threshold) {
    AnalysisData data;
    data.settings.useConstantSpeed = constantSpeed;
    data.settings.constantSpeed = 85.0;
    data.settings.minimumGrossWeight = threshold;

    std::vector<Vehicle> expected;
    for (const std::string_view line : lines) {
        Vehicle truck(line);
        // A truck exactly at the threshold stays: with 35, a weight of 34 is dropped and 35 is
        // kept.
        if (truck.grossWeight < threshold) {
            continue;
        }
        if (constantSpeed) {
            // This goes with the constant speed of 85.0 set above, so change both together. It
            // comes before the speed test, so a record with speed 0 is kept here but dropped when
            // recorded speeds are used.
            truck.speed = 236;
        }
        if (truck.speed > 0) {
            expected.push_back(truck);
        }
    }

    TrafficReader reader(data.traffic, data.settings, data.options.simulationThreads, file.name());
    FUZZ_CHECK(reader.opened());
    FUZZ_CHECK(reader.vehicleCount() == static_cast<int>(expected.size()));
    FUZZ_CHECK(data.traffic.vehicles.size() == expected.size());
    // Comparing index by index also requires the reader to keep the trucks in file order.
    for (std::size_t i = 0; i < expected.size(); ++i) {
        FUZZ_CHECK(data.traffic.vehicles[i].recordFields() == expected[i].recordFields());
        FUZZ_CHECK(data.traffic.vehicles[i].speed == expected[i].speed);
    }
    const int d1 = reader.countInDirection(1);
    const int d2 = reader.countInDirection(2);
    // A record can hold a direction or lane other than 1 and 2, so the sums may fall short of the
    // total.
    FUZZ_CHECK(d1 + d2 <= reader.vehicleCount());
    FUZZ_CHECK(reader.countInLane(1) + reader.countInLane(2) <= reader.vehicleCount());

    // The period is computed again on the same traffic, from one-second blocks up to the largest
    // int, so results of an earlier call must not upset a later one.
    for (const int blockSize : {1, 60, 3600, 86400, 2147483647}) {
        data.settings.blockSize = blockSize;
        data.traffic.computeTrafficPeriod(data.settings.blockSize);
        if (data.traffic.vehicles.empty()) {
            FUZZ_CHECK(data.traffic.blockCount == 0 && data.traffic.dayCount == 0);
        } else {
            FUZZ_CHECK(std::isfinite(data.traffic.periodStart) &&
                       std::isfinite(data.traffic.periodEnd));
        }
    }

    assignLanes(data.traffic, d1, d2);
    // Two directions need trucks in both: counts of 5 and 0 give 1, and so does an empty file.
    FUZZ_CHECK(data.traffic.directionCount == ((d1 > 0 && d2 > 0) ? 2 : 1));
    // The lists hold indices into vehicles, so ascending order means file order;
    // largestSimulationTime relies on front and back being the first and last truck.
    FUZZ_CHECK(std::is_sorted(data.traffic.lane1Trucks.begin(), data.traffic.lane1Trucks.end()));
    FUZZ_CHECK(std::is_sorted(data.traffic.lane2Trucks.begin(), data.traffic.lane2Trucks.end()));
    FUZZ_CHECK(data.traffic.lane1Trucks.size() + data.traffic.lane2Trucks.size() <=
               data.traffic.vehicles.size());
    for (const std::vector<int>* list : {&data.traffic.lane1Trucks, &data.traffic.lane2Trucks}) {
        for (const int index : *list) {
            // The sign is tested first, as a negative index would turn into a huge value in the
            // cast.
            FUZZ_CHECK(index >= 0 &&
                       static_cast<std::size_t>(index) < data.traffic.vehicles.size());
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fuzz::SilencedConsole silence;
    const std::string_view input = fuzz::bytes(data, size);
    const std::vector<std::string_view> lines = recordLines(input);
    for (const std::string_view line : lines) {
        checkParsedRecord(line);
    }
    checkArbitraryRecord(input);

    // One file serves both runs, since each reader opens it by name from the start.
    const MemoryFile file(input);
    // The two runs cover opposite cases: fixed speed with light trucks dropped, then recorded
    // speeds with a threshold of 0, where speed decides most of what is left out.
    checkReader(lines, file, true, 35);
    checkReader(lines, file, false, 0);
    return 0;
}
