/*
 * Turns a TOML bridge file and the table files it names into a BridgeSet, or into a single error
 * line. readBridgeFile loads and parses the text, then BridgeFileReader walks the tree from
 * bridges to lanes to effects, checking each value before it is stored. Lanes are read before
 * effects because an effect needs one influence line per lane, taken from a table, a list of
 * tables or a surface. The first problem is thrown as a Problem, which ends the reading at once
 * and is caught in readBridgeFile, so a partly read set is not handed out.
 */
#include "bridge/BridgeFile.h"

#include <toml++/toml.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <set>
#include <string_view>
#include <utility>
#include <variant>

#include "bridge/BridgeTables.h"

namespace fs = std::filesystem;

namespace {

/// The first problem found: the file it lies in, its line (0: the file as a whole) and what.
struct Problem {
    // Either the bridge file or a table file named in it; the line number counts within this file.
    std::string file;
    long line = 0;
    std::string what;
};

// toml++ counts lines from 1, which suits Problem, where 0 stands for the file as a whole.
long lineOf(const toml::node& node) {
    return static_cast<long>(node.source().begin.line);
}

/// Reads a whole regular file; nothing when it cannot be opened (also a directory, a device,
/// a name with a NUL byte, which the system would cut short).
std::optional<std::string> readWholeFile(const fs::path& path) {
    // Passing an error code makes a failed lookup, such as a missing file, come back as false
    // instead of an exception.
    std::error_code error;
    if (path.native().find('\0') != std::string::npos || !fs::is_regular_file(path, error)) {
        return std::nullopt;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::string text(std::istreambuf_iterator<char>(in), {});
    if (in.bad()) {
        return std::nullopt;
    }
    return text;
}

/// The key in quotes, then the rest of a message.
std::string aboutKey(std::string_view key, std::string_view rest) {
    std::string text = "'";
    text.append(key).append("'").append(rest);
    return text;
}

// The ranges are spelled out so that the result does not depend on the locale; the bytes of an
// accented letter in UTF-8 are refused.
bool nameCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
}

// The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative, count as
// below 0x20 and make ordinary accented text look like control characters. Tab and newline do
// count.
bool hasControlCharacter(std::string_view text) {
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

/// Reads the bridge file's tables into values; throws Problem at the first problem.
class BridgeFileReader {
public:
    explicit BridgeFileReader(std::string fileName)
        : fileName_(std::move(fileName)), directory_(fs::path(fileName_).parent_path()) {}

    BridgeSet read(const toml::table& root) const {
        // Unknown keys are refused before anything is looked up, so a misspelt "bridges" is
        // reported by its name and line and not as a missing table.
        checkKeys(root, {"bridge"}, "");
        const toml::node* list = root.get("bridge");
        if (list == nullptr) {
            // With no node to point at, the message refers to the first line.
            fail(1, "no [[bridge]] table");
        }
        BridgeSet set;
        set.fileName = fileName_;
        // Shared by the readBridge calls of this file, which is how a name used twice is found.
        std::set<std::string, std::less<>> names;
        for (const toml::table* table : tables(*list, "bridge")) {
            set.bridges.push_back(readBridge(*table, names));
        }
        // Catches "bridge = []", which is an array and so passes through tables without an error.
        if (set.bridges.empty()) {
            fail(lineOf(*list), "no [[bridge]] table");
        }
        return set;
    }

private:
    [[noreturn]] void fail(long line, std::string what) const {
        throw Problem{fileName_, line, std::move(what)};
    }

    /// Refuses the first key, in file order, that is not one of the allowed.
    void checkKeys(const toml::table& table, std::initializer_list<std::string_view> allowed,
                   std::string_view where) const {
        const toml::key* unknown = nullptr;
        for (const auto& [key, value] : table) {
            if (std::find(allowed.begin(), allowed.end(), key.str()) != allowed.end()) {
                continue;
            }
            if (unknown == nullptr || key.source().begin < unknown->source().begin) {
                unknown = &key;
            }
        }
        if (unknown != nullptr) {
            std::string what = "unknown key " + aboutKey(unknown->str(), "");
            if (!where.empty()) {
                what.append(" in ").append(where);
            }
            fail(static_cast<long>(unknown->source().begin.line), what);
        }
    }

    /// The tables of an array of tables (also an array of inline tables).
    std::vector<const toml::table*> tables(const toml::node& node, std::string_view key) const {
        // The pointers lead into the parsed tree and are valid only as long as the root table in
        // readBridgeFile lives.
        std::vector<const toml::table*> list;
        const toml::array* array = node.as_array();
        if (array == nullptr) {
            fail(lineOf(node), aboutKey(key, " must be an array of tables"));
        }
        for (const toml::node& element : *array) {
            if (!element.is_table()) {
                fail(lineOf(element), aboutKey(key, " must be an array of tables"));
            }
            list.push_back(element.as_table());
        }
        return list;
    }

    // Accepts 20 as well as 20.0. TOML also allows inf and nan as floats, so callers check the
    // result with isfinite.
    double number(const toml::node& node, std::string_view key) const {
        if (const auto* floating = node.as_floating_point()) {
            return floating->get();
        }
        if (const auto* integer = node.as_integer()) {
            return static_cast<double>(integer->get());
        }
        fail(lineOf(node), aboutKey(key, " must be a number"));
    }

    // Strict about the type: 1.0 is a float in TOML and is refused, not rounded.
    std::int64_t integer(const toml::node& node, std::string_view key) const {
        if (const auto* value = node.as_integer()) {
            return value->get();
        }
        fail(lineOf(node), aboutKey(key, " must be an integer"));
    }

    // The reference points into the parsed tree; nothing is copied here.
    const std::string& string(const toml::node& node, std::string_view key) const {
        if (const auto* value = node.as_string()) {
            return value->get();
        }
        fail(lineOf(node), aboutKey(key, " must be a string"));
    }

    // Reads the fields in a fixed order: the length and lanes have to be complete before
    // readEffect is called, which uses the length to parse tables and the lane count to size its
    // lines. A name is added to names as soon as it is accepted.
    Bridge readBridge(const toml::table& table, std::set<std::string, std::less<>>& names) const {
        checkKeys(table, {"name", "length", "lane", "effect"}, "[[bridge]]");
        Bridge bridge;
        const toml::node* name = table.get("name");
        if (name == nullptr) {
            fail(lineOf(table), "bridge has no name");
        }
        bridge.name = string(*name, "name");
        // Needs its own check, since all_of below is true for an empty string.
        if (bridge.name.empty()) {
            fail(lineOf(*name), "bridge name is empty");
        }
        if (!std::all_of(bridge.name.begin(), bridge.name.end(), nameCharacter)) {
            fail(lineOf(*name),
                 "bridge name \"" + bridge.name + "\" may hold only letters, digits, '-' and '_'");
        }
        // insert reports false when the name is already there. The comparison is exact, so "A1"
        // and "a1" are two different bridges.
        if (!names.insert(bridge.name).second) {
            fail(lineOf(*name), "bridge name \"" + bridge.name + "\" is used twice");
        }

        const toml::node* length = table.get("length");
        if (length == nullptr) {
            fail(lineOf(table), "bridge has no length");
        }
        bridge.length = number(*length, "length");
        if (!(std::isfinite(bridge.length) && bridge.length > 0.0)) {
            fail(lineOf(*length), "length must be finite and greater than 0");
        }

        const toml::node* lanes = table.get("lane");
        if (lanes == nullptr) {
            fail(lineOf(table), "bridge has no lane");
        }
        for (const toml::table* lane : tables(*lanes, "lane")) {
            // Tested before the lane is read, so exactly maxBridgeLanes lanes are accepted and the
            // error points at the first one beyond them.
            if (bridge.lanes.size() == maxBridgeLanes) {
                fail(lineOf(*lane), "more than " + std::to_string(maxBridgeLanes) + " lanes");
            }
            bridge.lanes.push_back(readLane(*lane));
        }
        // An empty array gets past the null check above, and surfaceLines and the per-lane lines
        // rely on at least one lane being present.
        if (bridge.lanes.empty()) {
            fail(lineOf(*lanes), "bridge has no lane");
        }

        const toml::node* effects = table.get("effect");
        if (effects == nullptr) {
            fail(lineOf(table), "bridge has no effect");
        }
        // The lanes node is passed on with each of these tables because BridgeLane keeps no line
        // numbers, and surfaceLines needs them for its messages.
        const std::vector<const toml::table*> effectTables = tables(*effects, "effect");
        if (effectTables.empty()) {
            fail(lineOf(*effects), "bridge has no effect");
        }
        for (const toml::table* effect : effectTables) {
            if (bridge.effects.size() == maxBridgeEffects) {
                fail(lineOf(*effect), "more than " + std::to_string(maxBridgeEffects) + " effects");
            }
            bridge.effects.push_back(readEffect(*effect, bridge, *lanes));
        }
        return bridge;
    }

    BridgeLane readLane(const toml::table& table) const {
        checkKeys(table, {"direction", "recorded_lanes", "factor", "position"}, "[[bridge.lane]]");
        BridgeLane lane;
        const toml::node* direction = table.get("direction");
        if (direction == nullptr) {
            fail(lineOf(table), "lane has no direction");
        }
        const std::int64_t d = integer(*direction, "direction");
        // Compared while still 64 bits wide. Narrowed first, 4294967297 (2^32 + 1) would typically
        // turn into 1 and be accepted.
        if (d != 1 && d != 2) {
            fail(lineOf(*direction), "direction must be 1 or 2");
        }
        lane.direction = static_cast<int>(d);

        // Leaving the key out keeps what BridgeLane starts with; an empty list is an error, so the
        // two cases cannot be confused.
        if (const toml::node* recorded = table.get("recorded_lanes")) {
            const toml::array* list = recorded->as_array();
            if (list == nullptr) {
                fail(lineOf(*recorded), "'recorded_lanes' must be an array of integers");
            }
            if (list->empty()) {
                fail(lineOf(*recorded), "'recorded_lanes' is empty");
            }
            for (const toml::node& element : *list) {
                const auto* value = element.as_integer();
                if (value == nullptr) {
                    fail(lineOf(element), "'recorded_lanes' must be an array of integers");
                }
                const std::int64_t r = value->get();
                // The range check comes before the cast to int below, for the same reason as with
                // the direction.
                if (r < 1 || r > maxRecordedLane) {
                    fail(lineOf(element),
                         "recorded lanes must be from 1 to " + std::to_string(maxRecordedLane));
                }
                if (std::find(lane.recordedLanes.begin(), lane.recordedLanes.end(), r) !=
                    lane.recordedLanes.end()) {
                    fail(lineOf(element),
                         "recorded lane " + std::to_string(r) + " is listed twice");
                }
                lane.recordedLanes.push_back(static_cast<int>(r));
            }
        }
        // Optional: without the key the lane keeps BridgeLane's initial factor. Zero and negative
        // factors are accepted, as just finiteness is tested.
        if (const toml::node* factor = table.get("factor")) {
            lane.factor = number(*factor, "factor");
            if (!std::isfinite(lane.factor)) {
                fail(lineOf(*factor), "factor must be finite");
            }
        }
        if (const toml::node* position = table.get("position")) {
            lane.position = number(*position, "position");
            if (!std::isfinite(lane.position)) {
                fail(lineOf(*position), "position must be finite");
            }
            // Tells a lane placed at 0 from one with no position. The absence is an error only
            // when an effect uses a surface.
            lane.hasPosition = true;
        }
        return lane;
    }

    // A string meant for names and units: a line break or tab inside it is refused here. File
    // names go through string instead, and errorLine masks their control characters.
    std::string text(const toml::node& node, std::string_view key) const {
        const std::string& value = string(node, key);
        if (hasControlCharacter(value)) {
            fail(lineOf(node), aboutKey(key, " holds a control character"));
        }
        return value;
    }

    BridgeEffect readEffect(const toml::table& table, const Bridge& bridge,
                            const toml::node& lanes) const {
        checkKeys(table, {"name", "unit", "line", "lines", "surface", "type"}, "[[bridge.effect]]");
        BridgeEffect effect;
        const toml::node* name = table.get("name");
        if (name == nullptr) {
            fail(lineOf(table), "effect has no name");
        }
        effect.name = text(*name, "name");
        if (effect.name.empty()) {
            fail(lineOf(*name), "effect name is empty");
        }
        if (const toml::node* unit = table.get("unit")) {
            effect.unit = text(*unit, "unit");
        }

        const toml::node* line = table.get("line");
        const toml::node* lines = table.get("lines");
        const toml::node* surface = table.get("surface");
        const toml::node* type = table.get("type");
        // Each comparison adds 0 or 1, so an effect with both "line" and "type" gives 2 and is
        // refused. Past these checks exactly one pointer is set, which lets the last branch below
        // use surface without testing it.
        const int sources =
            (line != nullptr) + (lines != nullptr) + (surface != nullptr) + (type != nullptr);
        if (sources == 0) {
            fail(lineOf(table), "effect has none of line, lines, surface, type");
        }
        if (sources > 1) {
            fail(lineOf(table), "effect has more than one of line, lines, surface, type");
        }

        // This branch leaves laneLines empty; the other three fill it with one line per lane, in
        // lane order.
        if (type != nullptr) {
            const std::int64_t t = integer(*type, "type");
            if (t < 1 || t > builtInEffectTypes) {
                fail(lineOf(*type), "type must be from 1 to " + std::to_string(builtInEffectTypes));
            }
            effect.builtInType = static_cast<int>(t);
        } else if (line != nullptr) {
            const TabulatedLine read = lineTable(*line, "line", bridge.length);
            // One table serves the whole bridge: it is read once and copied for each lane, so
            // three lanes get three equal lines.
            effect.laneLines.assign(bridge.lanes.size(), read);
        } else if (lines != nullptr) {
            // An empty list passes the string test, as all_of is true for it, and is then refused
            // by the count, since a bridge has at least one lane.
            const toml::array* list = lines->as_array();
            if (list == nullptr || !std::all_of(list->begin(), list->end(),
                                                [](const auto& n) { return n.is_string(); })) {
                fail(lineOf(*lines), "'lines' must be an array of strings");
            }
            if (list->size() != bridge.lanes.size()) {
                fail(lineOf(*lines), "'lines' names " + counted(list->size(), "table") + " for " +
                                         counted(bridge.lanes.size(), "lane"));
            }
            // The position in the list picks the lane: the second name belongs to the second lane.
            // A name listed twice is read and parsed twice.
            for (const toml::node& element : *list) {
                effect.laneLines.push_back(lineTable(element, "lines", bridge.length));
            }
        } else {
            effect.laneLines = surfaceLines(*surface, bridge, lanes);
        }
        return effect;
    }

    /// The table file a string value names (relative to the bridge file's directory) and its
    /// text; a file that cannot be read is refused at the value.
    std::pair<std::string, std::string> tableText(const toml::node& node,
                                                  std::string_view key) const {
        // Joining keeps an absolute name as it is and puts a relative one under the bridge file's
        // directory: "t/m.txt" in "data/b.toml" becomes "data/t/m.txt".
        const std::string path = (directory_ / fs::path(string(node, key))).string();
        std::optional<std::string> text = readWholeFile(path);
        if (!text) {
            fail(lineOf(node), "table \"" + path + "\" cannot be opened");
        }
        return {path, *std::move(text)};
    }

    TabulatedLine lineTable(const toml::node& node, std::string_view key, double length) const {
        const auto [path, text] = tableText(node, key);
        std::variant<TabulatedLine, TableProblem> read = parseLineTable(text, length);
        if (auto* problem = std::get_if<TableProblem>(&read)) {
            // Thrown directly and not through fail, which would name the bridge file: the line
            // here counts within the table file.
            throw Problem{path, problem->line, std::move(problem->what)};
        }
        return std::get<TabulatedLine>(std::move(read));
    }

    // Cuts one line per lane out of a single surface, at the lane's position. The surface is
    // parsed once and shared by the lanes.
    std::vector<TabulatedLine> surfaceLines(const toml::node& node, const Bridge& bridge,
                                            const toml::node& laneList) const {
        const auto [path, text] = tableText(node, "surface");
        std::variant<SurfaceTable, TableProblem> read = parseSurfaceTable(text, bridge.length);
        if (auto* problem = std::get_if<TableProblem>(&read)) {
            throw Problem{path, problem->line, std::move(problem->what)};
        }
        const SurfaceTable& surface = std::get<SurfaceTable>(read);
        // readBridge has already passed this node through tables, so it is an array of tables, and
        // bridge.lanes was filled from it in order: element i describes lane i.
        const toml::array& laneTables = *laneList.as_array();
        std::vector<TabulatedLine> lines;
        for (std::size_t i = 0; i < bridge.lanes.size(); ++i) {
            const BridgeLane& lane = bridge.lanes[i];
            const toml::table& laneTable = *laneTables[i].as_table();
            const std::string named = "lane " + std::to_string(i + 1);
            if (!lane.hasPosition) {
                fail(lineOf(laneTable), named + " has no position for the surface");
            }
            // Both edges belong to the surface: with positions from 0 to 10, a lane at 10 is
            // accepted and one at 10.5 is refused.
            if (!(lane.position >= surface.positions.front() &&
                  lane.position <= surface.positions.back())) {
                // The key is present here, because hasPosition is set only when it was found.
                fail(lineOf(*laneTable.get("position")),
                     named + " at " + numberText(lane.position) + " is outside the surface, " +
                         numberText(surface.positions.front()) + " to " +
                         numberText(surface.positions.back()));
            }
            // Taking the line can still fail for a position within the range; that problem is
            // reported against the surface's file.
            std::variant<TabulatedLine, TableProblem> line = surfaceLine(surface, lane.position);
            if (auto* problem = std::get_if<TableProblem>(&line)) {
                throw Problem{path, problem->line, std::move(problem->what)};
            }
            lines.push_back(std::get<TabulatedLine>(std::move(line)));
        }
        return lines;
    }

    // Declared before directory_, and the order matters: the constructor derives the directory
    // from this member after the name was moved into it. For a bare file name the directory is
    // empty, so table names are then relative to the working directory.
    std::string fileName_;
    fs::path directory_;
};

/// The error line: one line, control characters (from names or paths in the file) shown as '?'.
std::string errorLine(const Problem& problem) {
    std::string line = "Invalid bridge: ";
    line.append(problem.file);
    if (problem.line > 0) {
        line.append(":").append(std::to_string(problem.line));
    }
    line.append(": ").append(problem.what);
    // Runs over the finished line, so file names, keys and parser messages are all covered and the
    // result cannot break into several lines.
    std::replace_if(
        line.begin(), line.end(),
        [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }, '?');
    return line;
}

}  // namespace

// Returns nothing on success and the error line otherwise. The caller's set is replaced in either
// case: after a failure it is empty, whatever it held before.
std::optional<std::string> readBridgeFile(const std::string& fileName, BridgeSet& bridges) {
    bridges = BridgeSet();
    const std::optional<std::string> text = readWholeFile(fileName);
    if (!text) {
        return errorLine(Problem{fileName, 0, "cannot be opened"});
    }
    try {
        toml::table root;
        try {
            // The text is already in memory, so the name passed along serves as the source path
            // and is not opened again.
            root = toml::parse(std::string_view(*text), std::string_view(fileName));
        } catch (const toml::parse_error& error) {
            // Turns a syntax error into a Problem, so that it takes the same way out as the errors
            // found by the reader.
            throw Problem{fileName, static_cast<long>(error.source().begin.line),
                          std::string(error.description())};
        }
        bridges = BridgeFileReader(fileName).read(root);
    } catch (const Problem& problem) {
        bridges = BridgeSet();
        return errorLine(problem);
    }
    return std::nullopt;
}
