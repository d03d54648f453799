// The bridge file reader on any input: the bytes up to the first NUL are the bridge file, the
// rest a table file beside it named t.csv. The reader must either give bridges that hold every
// documented invariant or one line "Invalid bridge: ..." and no bridges.

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cfloat>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <system_error>

#include "FuzzSupport.h"
#include "bridge/BridgeFile.h"

namespace fs = std::filesystem;

namespace {

// The limit holds for the bridge text and the table separately; an input with either part longer
// is rejected.
constexpr std::size_t maxPartBytes = 4096;

/// A fresh directory that is removed with everything in it.
class ScratchDirectory {
public:
    ScratchDirectory() {
        // mkdtemp replaces the six X characters in place, so the pattern must be a writable string
        // and the path is taken from it only after the call.
        std::string pattern = (fs::temp_directory_path() / "velmorantide-fuzz-XXXXXX").string();
        FUZZ_CHECK(::mkdtemp(pattern.data()) != nullptr);
        path_ = pattern;
    }
    // A copy would remove the same directory a second time, possibly while the other object still
    // uses it.
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;
    ~ScratchDirectory() {
        // The error_code overload reports a failed removal without throwing; an exception leaving
        // a destructor would end the process.
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }

    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

void writeText(const fs::path& name, std::string_view text) {
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    FUZZ_CHECK(out.good());
}

/// True when the text can spell a '/' in a TOML string (as itself or as a \u or \U escape), so
/// that a table path could leave the scratch directory.
bool canNameAPath(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower.find('/') != std::string::npos || lower.find("\\u002f") != std::string::npos ||
           lower.find("\\u0000002f") != std::string::npos;
}

// The cast matters where char is signed: UTF-8 bytes from 0x80 up would be negative there and
// count as control characters. Empty text passes, so callers that need a name test for that
// themselves.
bool printable(std::string_view text) {
    return std::none_of(text.begin(), text.end(),
                        [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

void checkLine(const TabulatedLine& line, double length) {
    const std::vector<double>& x = line.x;
    const std::vector<double>& y = line.ordinate;
    // The sizes come first because front() and back() below need a non-empty list, and y is
    // indexed by the positions of x.
    FUZZ_CHECK(x.size() >= 2 && x.size() == y.size());
    FUZZ_CHECK(x.front() == 0.0 && x.back() == length);
    for (std::size_t i = 0; i < x.size(); ++i) {
        FUZZ_CHECK(std::isfinite(y[i]));
        // The comparison is exact: at a tabulated point the line must return the stored ordinate,
        // with no rounding from interpolation.
        FUZZ_CHECK(line.at(x[i]) == y[i]);
        if (i + 1 == x.size()) {
            break;
        }
        // Strictly rising positions rule out duplicates, so no interval has zero width.
        FUZZ_CHECK(x[i] < x[i + 1]);
        // Between two points the line stays between their ordinates, up to the roundings.
        const double middle = x[i] + (x[i + 1] - x[i]) / 2.0;
        const double value = line.at(middle);
        // For neighbouring doubles the midpoint rounds onto an end point, and ordinates such as
        // 1e308 and -1e308 have a difference that overflows; neither case is tested.
        if (middle > x[i] && middle < x[i + 1] && std::isfinite(y[i + 1] - y[i])) {
            // For ordinates 2 and 4 the slack is about 4e-15, so values from 2 - 4e-15 to 4 +
            // 4e-15 pass. The DBL_TRUE_MIN term keeps some slack when the ordinates are so small
            // that the relative part rounds to zero.
            const double slack =
                1e-15 * std::max(std::fabs(y[i]), std::fabs(y[i + 1])) + 4 * DBL_TRUE_MIN;
            FUZZ_CHECK(value >= std::min(y[i], y[i + 1]) - slack &&
                       value <= std::max(y[i], y[i + 1]) + slack);
        }
    }
    FUZZ_CHECK(line.at(-1.0) == 0.0 && line.at(length * 2.0) == 0.0);
}

void checkBridges(const BridgeSet& set) {
    FUZZ_CHECK(!set.bridges.empty());
    std::set<std::string> names;
    for (const Bridge& bridge : set.bridges) {
        // insert() returns false in second for a name already seen, so this also demands unique
        // names.
        FUZZ_CHECK(!bridge.name.empty() && names.insert(bridge.name).second);
        for (const char c : bridge.name) {
            FUZZ_CHECK((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '_');
        }
        FUZZ_CHECK(std::isfinite(bridge.length) && bridge.length > 0.0);
        FUZZ_CHECK(!bridge.lanes.empty() && bridge.lanes.size() <= maxBridgeLanes);
        for (const BridgeLane& lane : bridge.lanes) {
            FUZZ_CHECK(lane.direction == 1 || lane.direction == 2);
            // The set is new for each lane: a recorded lane may not repeat within one bridge lane,
            // but its use by two bridge lanes is not checked here.
            std::set<int> recorded;
            for (const int r : lane.recordedLanes) {
                FUZZ_CHECK(r >= 1 && r <= maxRecordedLane && recorded.insert(r).second);
            }
            FUZZ_CHECK(std::isfinite(lane.factor) && std::isfinite(lane.position));
            // A lane without a position must hold exactly 0.0, so no leftover value passes.
            FUZZ_CHECK(lane.hasPosition || lane.position == 0.0);
        }
        FUZZ_CHECK(!bridge.effects.empty() && bridge.effects.size() <= maxBridgeEffects);
        for (const BridgeEffect& effect : bridge.effects) {
            // The unit may be empty, the name may not.
            FUZZ_CHECK(!effect.name.empty() && printable(effect.name) && printable(effect.unit));
            FUZZ_CHECK(effect.builtInType >= 0 && effect.builtInType <= builtInEffectTypes);
            // Type 0 marks an effect given by tables, which needs one line per bridge lane: three
            // lanes, three lines. Any other type must carry no lines.
            if (effect.builtInType != 0) {
                FUZZ_CHECK(effect.laneLines.empty());
                continue;
            }
            FUZZ_CHECK(effect.laneLines.size() == bridge.lanes.size());
            for (const TabulatedLine& line : effect.laneLines) {
                checkLine(line, bridge.length);
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = fuzz::bytes(data, size);
    const std::size_t split = input.find('\0');
    const std::string_view bridgeText = input.substr(0, split);
    // Without a NUL the table is empty. The case needs its own branch because npos + 1 wraps to 0
    // and would hand the whole input over as the table. Later NUL bytes stay in the table.
    const std::string_view table =
        split == std::string_view::npos ? std::string_view() : input.substr(split + 1);
    if (bridgeText.size() > maxPartBytes || table.size() > maxPartBytes ||
        canNameAPath(bridgeText)) {
        return -1;
    }

    // Declared before the files and the bridge set, the directory outlives every check below and
    // is removed on either return.
    const ScratchDirectory directory;
    const std::string bridgeFile = (directory.path() / "bridges.toml").string();
    writeText(bridgeFile, bridgeText);
    // The table is written even when empty, so a bridge file that names t.csv finds it.
    writeText(directory.path() / "t.csv", table);

    BridgeSet set;
    const std::optional<std::string> error = readBridgeFile(bridgeFile, set);
    if (error) {
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test. A newline is not printable, which holds the message to one line.
        FUZZ_CHECK(error->rfind("Invalid bridge: ", 0) == 0 && printable(*error));
        // A refused file must leave nothing behind, not even the bridges read before the error.
        FUZZ_CHECK(set.fileName.empty() && set.bridges.empty());
        return 0;
    }
    FUZZ_CHECK(set.fileName == bridgeFile);
    checkBridges(set);
    return 0;
}
