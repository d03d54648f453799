/*
 * Checks readBridgeFile, which turns a TOML bridge file and the CSV tables it names into a
 * BridgeSet, and returns either nothing or one message that places the problem. Refused input
 * comes from a list of cases put together from small pieces of text with known line positions, so
 * that the expected line numbers can be worked out by hand. Accepted input is one large fixture,
 * compared field by field, and a file exactly at the size limits. A test writes its files into a
 * fresh TestDirectory before it reads them.
 */
#include "bridge/BridgeFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/TestDirectory.h"

namespace fs = std::filesystem;

// Readable values in failure messages.
void PrintTo(const BridgeLane& lane, std::ostream* out) {
    *out << "{direction " << lane.direction << ", recorded lanes";
    for (const int r : lane.recordedLanes) {
        *out << " " << r;
    }
    *out << ", factor " << lane.factor << ", position " << lane.position
         << (lane.hasPosition ? "" : " (none)") << "}";
}

// GoogleTest finds these overloads by argument-dependent lookup, so they stand beside the types in
// the global namespace and not in the unnamed one below. The lane lines are only counted, because
// the tests compare their values separately.
void PrintTo(const BridgeEffect& effect, std::ostream* out) {
    *out << "{\"" << effect.name << "\", \"" << effect.unit << "\", type " << effect.builtInType
         << ", " << effect.laneLines.size() << " lane lines}";
}

namespace {

/// A file the test writes before reading; a directory when its text is directoryMark.
struct FixtureFile {
    // Relative to the test directory, or absolute; folders in the name are created on writing.
    std::string name;
    std::string text;
};

// Compared with the whole text of a fixture. It lets a case put a directory where a table is
// expected: a name that exists but cannot be read.
const std::string directoryMark = "<directory>";

void writeFixtures(const std::vector<FixtureFile>& files) {
    for (const FixtureFile& file : files) {
        const fs::path path = file.name;
        // A plain name such as l.csv has an empty parent path, and there is no folder to make for
        // it.
        if (path.has_parent_path()) {
            fs::create_directories(path.parent_path());
        }
        if (file.text == directoryMark) {
            fs::create_directories(path);
        } else {
            writeFile(path, file.text);
        }
    }
}

std::string repeated(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) {
        out += text;
    }
    return out;
}

/// One bridge of length 10: the bridge's keys from line 2, then a lane table (its header on
/// line 2 + bridge lines) and an effect table after the lane's keys.
std::string bridgeText(const std::string& bridgeKeys, const std::string& laneKeys,
                       const std::string& effectKeys) {
    // The parts are joined as they are, so each must end in a line feed, or the next header would
    // run into its last key.
    return "[[bridge]]\n" + bridgeKeys + "[[bridge.lane]]\n" + laneKeys + "[[bridge.effect]]\n" +
           effectKeys;
}

const std::string bridgeKeys = "name = \"b\"\nlength = 10.0\n";  // lines 2-3
const std::string laneKeys = "direction = 1\n";                  // lane on 4, keys from 5
const std::string effectKeys = "name = \"M\"\ntype = 1\n";       // effect on 6, keys from 7

/// The lane's keys from line 5; the effect table follows.
std::string withLane(const std::string& keys) {
    return bridgeText(bridgeKeys, keys, effectKeys);
}
/// The effect's keys from line 7.
std::string withEffect(const std::string& keys) {
    return bridgeText(bridgeKeys, laneKeys, keys);
}

/// Two lanes at 1 and 2.5 m (lane 1 on line 4, its position on 7; lane 2 on 8, its position on
/// 10) and an effect on line 11 with the keys from 12.
const std::string twoPlacedLanes =
    "direction = 1\nfactor = 1.0\nposition = 1.0\n[[bridge.lane]]\ndirection = 2\nposition = 2.5\n";

// Runs from 0 to 10, the length in bridgeKeys. The x of a table must start at 0, rise strictly and
// end on the length with no tolerance: 10.000000000000002, the next double above 10, is refused as
// beyond it and 9.999 as short of it.
const std::string goodLine = "0,0\n5,2.5\n10,0\n";
// The first row holds a label cell, which may be empty, and the transverse positions 0 and 3; the
// rows below hold x and one ordinate per position. A lane at 2.5 fits this surface, while lanes at
// 3.5 and -0.5 lie outside it.
const std::string goodSurface = ",0,3\n0,1,2\n10,3,4\n";

struct BadCase {
    const char* problem;
    std::string bridgeText;
    // Empty where the bridge file names no table, or where the named one has to be missing.
    std::vector<FixtureFile> tables;
    // The complete message, so its wording, the file and the line are all fixed.
    std::string expected;
    // Another name is given where the tables must be looked up in the folder of the bridge file
    // instead of the current directory.
    std::string bridgeFile = "bridges.toml";
};

// The cases fix where a problem is placed: a bad value on the line of its key, a bad array element
// on its own line, a missing key on the header of its table. Keys that exclude each other, such as
// type and line, are also reported on the header, because neither is wrong by itself.
std::vector<BadCase> badCases() {
    // The line number follows directly. A table that cannot be opened is reported this way too, at
    // the key that names it, while a problem inside a table is reported with the table's own name
    // and line.
    const std::string at = "Invalid bridge: bridges.toml:";
    // A first row whose first cell is not a number is skipped as a header, so "x,y" is accepted
    // there but "ten" in a later row is not. "nan" does read as a number, so a first row of
    // "nan,0" is no header and is refused as not finite. Comments and blank lines are skipped but
    // still counted in the line numbers.
    const std::string lineEffect = "name = \"M\"\nline = \"l.csv\"\n";  // the table named on 8
    const std::string surfaceEffect =
        "name = \"S\"\nsurface = \"s.csv\"\n";  // named on 13 after twoPlacedLanes
    // Ten characters more than a message quotes: it shows the first 40 and three dots. Control
    // characters appear as '?', so a message stays on one line even when a name holds a line feed.
    const std::string oneLongCell(50, 'a');
    return {
        // The TOML itself.
        {"syntax error",
         "[[bridge]\nname = \"b\"\n",
         {},
         at + "1: Error while parsing table header: expected ']', saw '\\n'"},
        {"invalid UTF-8",
         withLane("direction = 1\n# \xff\n"),
         {},
         at + "6: Encountered invalid utf-8 sequence"},
        {"empty file", "", {}, at + "1: no [[bridge]] table"},
        {"empty bridge list", "bridge = []\n", {}, at + "1: no [[bridge]] table"},
        {"bridge is a number", "\nbridge = 3\n", {}, at + "2: 'bridge' must be an array of tables"},
        {"bridge list of numbers",
         "bridge = [1]\n",
         {},
         at + "1: 'bridge' must be an array of tables"},
        {"unknown keys, the first in the file",
         "zeta = 1\nalpha = 2\n" + withLane(laneKeys),
         {},
         at + "1: unknown key 'zeta'"},
        {"unknown bridge key",
         bridgeText(bridgeKeys + "width = 3\n", laneKeys, effectKeys),
         {},
         at + "4: unknown key 'width' in [[bridge]]"},
        {"unknown lane key",
         withLane("direction = 1\nspeed = 80\n"),
         {},
         at + "6: unknown key 'speed' in [[bridge.lane]]"},
        {"unknown effect key",
         withEffect("name = \"M\"\ntype = 1\nsign = -1\n"),
         {},
         at + "9: unknown key 'sign' in [[bridge.effect]]"},

        // Bridges.
        {"no name",
         bridgeText("length = 10.0\n", laneKeys, effectKeys),
         {},
         at + "1: bridge has no name"},
        {"name not a string",
         bridgeText("name = 5\nlength = 10.0\n", laneKeys, effectKeys),
         {},
         at + "2: 'name' must be a string"},
        {"empty name",
         bridgeText("name = \"\"\nlength = 10.0\n", laneKeys, effectKeys),
         {},
         at + "2: bridge name is empty"},
        {"space in name",
         bridgeText("name = \"deck 32\"\nlength = 10.0\n", laneKeys, effectKeys),
         {},
         at + "2: bridge name \"deck 32\" may hold only letters, digits, '-' and '_'"},
        {"path in name",
         bridgeText("name = \"a/b\"\nlength = 10.0\n", laneKeys, effectKeys),
         {},
         at + "2: bridge name \"a/b\" may hold only letters, digits, '-' and '_'"},
        {"control character in name, shown as '?'",
         bridgeText("name = \"a\\u0007\\n\"\nlength = 10.0\n", laneKeys, effectKeys),
         {},
         at + "2: bridge name \"a??\" may hold only letters, digits, '-' and '_'"},
        {"duplicate name",
         withLane(laneKeys) + withLane(laneKeys),
         {},
         at + "10: bridge name \"b\" is used twice"},
        {"no length",
         bridgeText("name = \"b\"\n", laneKeys, effectKeys),
         {},
         at + "1: bridge has no length"},
        {"zero length",
         bridgeText("name = \"b\"\nlength = 0\n", laneKeys, effectKeys),
         {},
         at + "3: length must be finite and greater than 0"},
        {"negative length",
         bridgeText("name = \"b\"\nlength = -1.5\n", laneKeys, effectKeys),
         {},
         at + "3: length must be finite and greater than 0"},
        {"infinite length",
         bridgeText("name = \"b\"\nlength = inf\n", laneKeys, effectKeys),
         {},
         at + "3: length must be finite and greater than 0"},
        {"NaN length",
         bridgeText("name = \"b\"\nlength = nan\n", laneKeys, effectKeys),
         {},
         at + "3: length must be finite and greater than 0"},
        {"length a string",
         bridgeText("name = \"b\"\nlength = \"32\"\n", laneKeys, effectKeys),
         {},
         at + "3: 'length' must be a number"},
        {"no lane",
         "[[bridge]]\n" + bridgeKeys + "[[bridge.effect]]\n" + effectKeys,
         {},
         at + "1: bridge has no lane"},
        {"lane a number",
         "[[bridge]]\n" + bridgeKeys + "lane = 3\n[[bridge.effect]]\n" + effectKeys,
         {},
         at + "4: 'lane' must be an array of tables"},
        {"empty lane list",
         "[[bridge]]\n" + bridgeKeys + "lane = []\n[[bridge.effect]]\n" + effectKeys,
         {},
         at + "4: bridge has no lane"},
        {"17 lanes",
         withLane("direction = 1\n" + repeated("[[bridge.lane]]\ndirection = 2\n", 16)),
         {},
         at + "36: more than 16 lanes"},
        {"no effect",
         "[[bridge]]\n" + bridgeKeys + "[[bridge.lane]]\n" + laneKeys,
         {},
         at + "1: bridge has no effect"},
        {"65 effects",
         withEffect(effectKeys + repeated("[[bridge.effect]]\n" + effectKeys, 64)),
         {},
         at + "198: more than 64 effects"},

        // Lanes.
        {"no direction", withLane("factor = 1.0\n"), {}, at + "4: lane has no direction"},
        {"direction 3", withLane("direction = 3\n"), {}, at + "5: direction must be 1 or 2"},
        {"direction 0", withLane("direction = 0\n"), {}, at + "5: direction must be 1 or 2"},
        {"direction a float",
         withLane("direction = 1.0\n"),
         {},
         at + "5: 'direction' must be an integer"},
        {"direction a string",
         withLane("direction = \"1\"\n"),
         {},
         at + "5: 'direction' must be an integer"},
        {"recorded lane 10",
         withLane("direction = 1\nrecorded_lanes = [1, 10]\n"),
         {},
         at + "6: recorded lanes must be from 1 to 9"},
        {"recorded lane 0",
         withLane("direction = 1\nrecorded_lanes = [0]\n"),
         {},
         at + "6: recorded lanes must be from 1 to 9"},
        {"recorded lane on its own line",
         withLane("direction = 1\nrecorded_lanes = [\n  1,\n  12,\n]\n"),
         {},
         at + "8: recorded lanes must be from 1 to 9"},
        {"recorded lane twice",
         withLane("direction = 1\nrecorded_lanes = [1, 2, 1]\n"),
         {},
         at + "6: recorded lane 1 is listed twice"},
        {"no recorded lanes",
         withLane("direction = 1\nrecorded_lanes = []\n"),
         {},
         at + "6: 'recorded_lanes' is empty"},
        {"recorded lane a float",
         withLane("direction = 1\nrecorded_lanes = [1.5]\n"),
         {},
         at + "6: 'recorded_lanes' must be an array of integers"},
        {"recorded lanes a number",
         withLane("direction = 1\nrecorded_lanes = 2\n"),
         {},
         at + "6: 'recorded_lanes' must be an array of integers"},
        {"infinite factor",
         withLane("direction = 1\nfactor = -inf\n"),
         {},
         at + "6: factor must be finite"},
        {"factor a string",
         withLane("direction = 1\nfactor = \"1\"\n"),
         {},
         at + "6: 'factor' must be a number"},
        {"NaN position",
         withLane("direction = 1\nposition = nan\n"),
         {},
         at + "6: position must be finite"},
        {"position a boolean",
         withLane("direction = 1\nposition = true\n"),
         {},
         at + "6: 'position' must be a number"},

        // Effects.
        {"effect without a name", withEffect("type = 1\n"), {}, at + "6: effect has no name"},
        {"empty effect name",
         withEffect("name = \"\"\ntype = 1\n"),
         {},
         at + "7: effect name is empty"},
        {"effect name a number",
         withEffect("name = 3\ntype = 1\n"),
         {},
         at + "7: 'name' must be a string"},
        {"line feed in effect name",
         withEffect("name = \"M\\n2\"\ntype = 1\n"),
         {},
         at + "7: 'name' holds a control character"},
        {"unit a number",
         withEffect("name = \"M\"\nunit = 3\ntype = 1\n"),
         {},
         at + "8: 'unit' must be a string"},
        {"no line, lines, surface or type",
         withEffect("name = \"M\"\nunit = \"kN\"\n"),
         {},
         at + "6: effect has none of line, lines, surface, type"},
        {"type and line",
         withEffect("name = \"M\"\ntype = 1\nline = \"l.csv\"\n"),
         {{"l.csv", goodLine}},
         at + "6: effect has more than one of line, lines, surface, type"},
        {"line and surface",
         withEffect(lineEffect + "surface = \"l.csv\"\n"),
         {{"l.csv", goodLine}},
         at + "6: effect has more than one of line, lines, surface, type"},
        {"type 0", withEffect("name = \"M\"\ntype = 0\n"), {}, at + "8: type must be from 1 to 16"},
        {"type 17",
         withEffect("name = \"M\"\ntype = 17\n"),
         {},
         at + "8: type must be from 1 to 16"},
        {"type a float",
         withEffect("name = \"M\"\ntype = 1.5\n"),
         {},
         at + "8: 'type' must be an integer"},
        {"line a number",
         withEffect("name = \"M\"\nline = 3\n"),
         {},
         at + "8: 'line' must be a string"},
        {"lines a string",
         withEffect("name = \"M\"\nlines = \"l.csv\"\n"),
         {{"l.csv", goodLine}},
         at + "8: 'lines' must be an array of strings"},
        {"lines with a number",
         withEffect("name = \"M\"\nlines = [\"l.csv\", 2]\n"),
         {{"l.csv", goodLine}},
         at + "8: 'lines' must be an array of strings"},
        {"two lines for one lane",
         withEffect("name = \"M\"\nlines = [\"l.csv\", \"l.csv\"]\n"),
         {{"l.csv", goodLine}},
         at + "8: 'lines' names 2 tables for 1 lane"},
        {"one line for two lanes",
         bridgeText(bridgeKeys, twoPlacedLanes, "name = \"M\"\nlines = [\"l.csv\"]\n"),
         {{"l.csv", goodLine}},
         at + "13: 'lines' names 1 table for 2 lanes"},
        {"surface a number",
         withEffect("name = \"M\"\nsurface = 3\n"),
         {},
         at + "8: 'surface' must be a string"},

        // Line tables.
        {"missing table", withEffect(lineEffect), {}, at + "8: table \"l.csv\" cannot be opened"},
        {"table a directory",
         withEffect(lineEffect),
         {{"l.csv", directoryMark}},
         at + "8: table \"l.csv\" cannot be opened"},
        {"NUL byte in a table path",
         withEffect("name = \"M\"\nline = \"l.csv\\u0000x\"\n"),
         {{"l.csv", goodLine}},
         at + "8: table \"l.csv?x\" cannot be opened"},
        {"word in a cell",
         withEffect(lineEffect),
         {{"l.csv", "0,0\n5,abc\n10,0\n"}},
         "Invalid bridge: l.csv:2: cell 2 is not a number: \"abc\""},
        {"empty cell",
         withEffect(lineEffect),
         {{"l.csv", "0,0\n5,\n10,0\n"}},
         "Invalid bridge: l.csv:2: cell 2 is not a number: \"\""},
        {"long cell shortened",
         withEffect(lineEffect),
         {{"l.csv", "0,0\n5," + oneLongCell + "\n"}},
         "Invalid bridge: l.csv:2: cell 2 is not a number: \"" + oneLongCell.substr(0, 40) +
             "...\""},
        {"number and text in a cell",
         withEffect(lineEffect),
         {{"l.csv", "0,0\n5,1.5 kN\n10,0\n"}},
         "Invalid bridge: l.csv:2: cell 2 is not a number: \"1.5 kN\""},
        {"hexadecimal cell",
         withEffect(lineEffect),
         {{"l.csv", "0,0\n5,0x10\n10,0\n"}},
         "Invalid bridge: l.csv:2: cell 2 is not a number: \"0x10\""},
        {"infinite cell",
         withEffect(lineEffect),
         {{"l.csv", "0,0\n5,inf\n10,0\n"}},
         "Invalid bridge: l.csv:2: cell 2 is not finite"},
        {"NaN x in the first row is no header",
         withEffect(lineEffect),
         {{"l.csv", "nan,0\n10,0\n"}},
         "Invalid bridge: l.csv:1: cell 1 is not finite"},
        {"cell beyond the double range",
         withEffect(lineEffect),
         {{"l.csv", "0,0\n5,1e999\n10,0\n"}},
         "Invalid bridge: l.csv:2: cell 2 is out of the range of a double"},
        {"three cells",
         withEffect(lineEffect),
         {{"l.csv", "0,0\n5,1,2\n10,0\n"}},
         "Invalid bridge: l.csv:2: row has 3 cells, not 2"},
        {"one cell",
         withEffect(lineEffect),
         {{"l.csv", "0,0\n5\n10,0\n"}},
         "Invalid bridge: l.csv:2: row has 1 cell, not 2"},
        {"only the first row can be a header",
         withEffect(lineEffect),
         {{"l.csv", "x,y\n0,0\nten,1\n10,0\n"}},
         "Invalid bridge: l.csv:3: cell 1 is not a number: \"ten\""},
        {"comments, blank lines and CRLF count as lines",
         withEffect(lineEffect),
         {{"l.csv", "# girder\r\n\r\n0,0\r\n5, 1 # mid\r\n10,x\r\n"}},
         "Invalid bridge: l.csv:5: cell 2 is not a number: \"x\""},
        {"x repeated",
         withEffect(lineEffect),
         {{"l.csv", "0,0\n5,1\n5,2\n10,0\n"}},
         "Invalid bridge: l.csv:3: x 5 is not greater than the x 5 before it"},
        {"x decreasing",
         withEffect(lineEffect),
         {{"l.csv", "0,0\n6,1\n5,2\n10,0\n"}},
         "Invalid bridge: l.csv:3: x 5 is not greater than the x 6 before it"},
        {"first x not 0",
         withEffect(lineEffect),
         {{"l.csv", "0.5,0\n10,0\n"}},
         "Invalid bridge: l.csv:1: first x is 0.5, not 0"},
        {"x beyond the length",
         withEffect(lineEffect),
         {{"l.csv", "0,0\n10.5,0\n"}},
         "Invalid bridge: l.csv:2: x 10.5 is beyond the bridge length 10"},
        {"x a rounding beyond the length",
         withEffect(lineEffect),
         {{"l.csv", "0,0\n10.000000000000002,0\n"}},
         "Invalid bridge: l.csv:2: x 10.000000000000002 is beyond the bridge length 10"},
        {"x short of the length",
         withEffect(lineEffect),
         {{"l.csv", "0,0\n9.999,0\n"}},
         "Invalid bridge: l.csv:2: last x is 9.999, not the bridge length 10"},
        {"empty table",
         withEffect(lineEffect),
         {{"l.csv", ""}},
         "Invalid bridge: l.csv:1: no x rows"},
        {"header only",
         withEffect(lineEffect),
         {{"l.csv", "x,ordinate\n# none yet\n"}},
         "Invalid bridge: l.csv:1: no x rows"},
        {"second of the lines",
         bridgeText(bridgeKeys, twoPlacedLanes, "name = \"M\"\nlines = [\"a.csv\", \"b.csv\"]\n"),
         {{"a.csv", goodLine}, {"b.csv", "0,0\n10,x\n"}},
         "Invalid bridge: b.csv:2: cell 2 is not a number: \"x\""},
        {"tables beside the bridge file",
         withEffect("name = \"M\"\nline = \"t/l.csv\"\n"),
         {{"site/t/l.csv", "0,0\n5,?\n10,0\n"}},
         "Invalid bridge: site/t/l.csv:2: cell 2 is not a number: \"?\"",
         "site/bridges.toml"},
        {"missing table beside the bridge file",
         withEffect("name = \"M\"\nline = \"t/l.csv\"\n"),
         {},
         "Invalid bridge: site/bridges.toml:8: table \"site/t/l.csv\" cannot be opened",
         "site/bridges.toml"},

        // Surfaces.
        {"missing surface",
         bridgeText(bridgeKeys, twoPlacedLanes, surfaceEffect),
         {},
         at + "13: table \"s.csv\" cannot be opened"},
        {"empty surface",
         bridgeText(bridgeKeys, twoPlacedLanes, surfaceEffect),
         {{"s.csv", ""}},
         "Invalid bridge: s.csv:1: no transverse positions"},
        {"label only",
         bridgeText(bridgeKeys, twoPlacedLanes, surfaceEffect),
         {{"s.csv", "# grid\nx\n0,1\n"}},
         "Invalid bridge: s.csv:2: no transverse positions"},
        {"positions repeated",
         bridgeText(bridgeKeys, twoPlacedLanes, surfaceEffect),
         {{"s.csv", "x,0,3,3\n0,1,2,3\n10,3,4,5\n"}},
         "Invalid bridge: s.csv:1: position 3 is not greater than the position 3 before it"},
        {"position not a number",
         bridgeText(bridgeKeys, twoPlacedLanes, surfaceEffect),
         {{"s.csv", "x,0,abc\n"}},
         "Invalid bridge: s.csv:1: cell 3 is not a number: \"abc\""},
        {"surface row short",
         bridgeText(bridgeKeys, twoPlacedLanes, surfaceEffect),
         {{"s.csv", ",0,3\n0,1\n10,3,4\n"}},
         "Invalid bridge: s.csv:2: row has 2 cells, not 3"},
        {"surface cell infinite",
         bridgeText(bridgeKeys, twoPlacedLanes, surfaceEffect),
         {{"s.csv", ",0,3\n0,1,2\n5,1,inf\n10,3,4\n"}},
         "Invalid bridge: s.csv:3: cell 3 is not finite"},
        {"surface x not from 0",
         bridgeText(bridgeKeys, twoPlacedLanes, surfaceEffect),
         {{"s.csv", ",0,3\n1,1,2\n10,3,4\n"}},
         "Invalid bridge: s.csv:2: first x is 1, not 0"},
        {"surface short of the length",
         bridgeText(bridgeKeys, twoPlacedLanes, surfaceEffect),
         {{"s.csv", ",0,3\n0,1,2\n"}},
         "Invalid bridge: s.csv:2: last x is 0, not the bridge length 10"},
        {"surface without x rows",
         bridgeText(bridgeKeys, twoPlacedLanes, surfaceEffect),
         {{"s.csv", ",0,3\n"}},
         "Invalid bridge: s.csv:1: no x rows"},
        {"lane without a position",
         bridgeText(bridgeKeys, "direction = 1\nposition = 1.0\n[[bridge.lane]]\ndirection = 2\n",
                    surfaceEffect),
         {{"s.csv", goodSurface}},
         at + "7: lane 2 has no position for the surface"},
        {"lane beyond the surface",
         bridgeText(bridgeKeys,
                    "direction = 1\nfactor = 1.0\nposition = 1.0\n[[bridge.lane]]\ndirection = "
                    "2\nposition = 3.5\n",
                    surfaceEffect),
         {{"s.csv", goodSurface}},
         at + "10: lane 2 at 3.5 is outside the surface, 0 to 3"},
        {"lane before the surface",
         bridgeText(bridgeKeys,
                    "direction = 1\nfactor = 1.0\nposition = -0.5\n[[bridge.lane]]\ndirection = "
                    "2\nposition = 2.5\n",
                    surfaceEffect),
         {{"s.csv", goodSurface}},
         at + "7: lane 1 at -0.5 is outside the surface, 0 to 3"},
    };
}

TEST(BridgeFile, RefusesBadInputWithTheFileAndLineOfTheFirstProblem) {
    for (const BadCase& c : badCases()) {
        // A new directory for each case, so that a table from one case cannot be found by a later
        // one that expects it to be missing.
        const TestDirectory directory;
        writeFixtures({{c.bridgeFile, c.bridgeText}});
        // A table can be present and still count as not opened: the name with a NUL byte must not
        // be cut at that byte and find l.csv.
        writeFixtures(c.tables);
        BridgeSet set;
        // The set starts with old content, since a refused file must leave it empty, with neither
        // the old bridges nor those read before the problem.
        set.fileName = "left over";
        set.bridges.resize(1);
        const std::optional<std::string> error = readBridgeFile(c.bridgeFile, set);
        // Input that is wrongly accepted gives no message; "(accepted)" then appears in its place
        // in the failure.
        EXPECT_EQ(error.value_or("(accepted)"), c.expected) << c.problem;
        EXPECT_TRUE(set.fileName.empty() && set.bridges.empty()) << c.problem;
    }
}

TEST(BridgeFile, ABridgeFileThatCannotBeOpenedIsNamed) {
    const TestDirectory directory;
    // On Linux a directory can be opened for reading and fails only at the first read, so a failed
    // open alone would not reveal it. The message has no line number, as no line was read.
    fs::create_directory("folder.toml");
    BridgeSet set;
    EXPECT_EQ(readBridgeFile("missing.toml", set),
              "Invalid bridge: missing.toml: cannot be opened");
    EXPECT_EQ(readBridgeFile("folder.toml", set), "Invalid bridge: folder.toml: cannot be opened");
}

TEST(BridgeFile, ReadsEveryKeyAndAllThreeKindsOfTable) {
    const TestDirectory directory;
    // An absolute table name is used as it is, while relative ones are looked up under site/, the
    // folder of the bridge file. This table lies outside that folder.
    const fs::path absolute = directory.path() / "elsewhere" / "c.csv";
    // The fixtures mix spellings that must be accepted: a length and a position without a decimal
    // point, CRLF and LF line ends, headers, a comment after a row, blanks and a tab around cells,
    // the exponent in 1.6e1, the sign in +2 and a last row without a line feed. The absolute path
    // stands in single quotes, which TOML takes literally, without escapes.
    writeFixtures({
        {"site/bridges.toml",
         "# Two bridges of the site\n"
         "[[bridge]]\n"
         "name = \"deck-32\"\n"
         "length = 32.0\n"
         "\n"
         "[[bridge.lane]]\n"
         "direction = 1\n"
         "recorded_lanes = [1, 2]\n"
         "factor = 1.0\n"
         "position = 0.875  # a quarter of the way between the grid's 0 and 3.5\n"
         "[[bridge.lane]]\n"
         "direction = 2\n"
         "recorded_lanes = [3]\n"
         "factor = 0.8\n"
         "position = 3.5    # on a grid column\n"
         "[[bridge.lane]]\n"
         "direction = 2\n"
         "factor = -0.5\n"
         "position = 7      # on the last grid column\n"
         "\n"
         "[[bridge.effect]]\n"
         "name = \"Girder 2, mid-span moment\"\n"
         "unit = \"kN·m\"\n"
         "line = \"tables/g2-moment.csv\"\n"
         "[[bridge.effect]]\n"
         "name = \"Lane shears\"\n"
         "unit = \"kN\"\n"
         "lines = [\"tables/a.csv\", \"tables/b.csv\", '" +
             absolute.string() +
             "']\n"
             "[[bridge.effect]]\n"
             "name = \"Deck surface\"\n"
             "unit = \"kN·m\"\n"
             "surface = \"tables/surface.csv\"\n"
             "[[bridge.effect]]\n"
             "name = \"Built-in moment\"\n"
             "type = 5\n"
             "\n"
             "[[bridge]]\n"
             "name = \"Span_2\"\n"
             "length = 20\n"
             "[[bridge.lane]]\n"
             "direction = 1\n"
             "[[bridge.effect]]\n"
             "name = \"Support reaction\"\n"
             "unit = \"kN\"\n"
             "type = 16\n"
             "\n"
             "[[bridge]]\n"
             "name = \"exact_1\"\n"
             "length = 12.345\n"
             "[[bridge.lane]]\n"
             "direction = 2\n"
             "[[bridge.effect]]\n"
             "name = \"Short\"\n"
             "line = \"tables/short.csv\"\n"},
        {"site/tables/g2-moment.csv",
         "# girder 2, mid-span moment\r\nx (m),ordinate\r\n0,0\r\n\r\n8.5, 2.125   # quarter "
         "point\r\n1.6e1,8\r\n  32 ,\t-0\r\n"},
        {"site/tables/a.csv", "0,1\n0.1,0.2\n32,-0.5\n"},
        {"site/tables/b.csv", "x,y\n0,0\n32,1\n"},
        {absolute.string(), "0,+2\n32,2"},
        {"site/tables/surface.csv", ", 0, 3.5, 7\n0, 4, 8, 16\n16, 8, 4, 0\n32, 0, 0, 0\n"},
        {"site/tables/short.csv", "0,0\n12.345,1\n"},
    });

    BridgeSet set;
    // An assertion that ends the test, as the checks below index into what was read.
    ASSERT_EQ(readBridgeFile("site/bridges.toml", set), std::nullopt);
    // The name is kept as it was passed, with its relative folder.
    EXPECT_EQ(set.fileName, "site/bridges.toml");
    ASSERT_EQ(set.bridges.size(), 3u);

    const Bridge& deck = set.bridges[0];
    EXPECT_EQ(deck.name, "deck-32");
    EXPECT_EQ(deck.length, 32.0);
    ASSERT_EQ(deck.lanes.size(), 3u);
    // The third lane has no recorded_lanes key and so an empty list. Its factor is negative, which
    // is allowed as long as it is finite.
    const BridgeLane expectedLanes[] = {
        {1, {1, 2}, 1.0, 0.875, true}, {2, {3}, 0.8, 3.5, true}, {2, {}, -0.5, 7.0, true}};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(deck.lanes[i], expectedLanes[i]) << "lane " << i + 1;
    }
    ASSERT_EQ(deck.effects.size(), 4u);

    // Zeros of either sign compare equal, so the -0 of the table is checked for its value and not
    // for its sign.
    const TabulatedLine moment{{0.0, 8.5, 16.0, 32.0}, {0.0, 2.125, 8.0, -0.0}};
    // A single line table is repeated for each lane, lines gives one table per lane in order, and
    // a surface is cut into one line per lane at the lane's position. Lanes 2 and 3 lie on grid
    // columns and take 8, 4, 0 and 16, 0, 0 unchanged. Tabulated effects have type 0; a built-in
    // one has its type number and no lane lines.
    const BridgeEffect expectedEffects[] = {
        {"Girder 2, mid-span moment", "kN·m", 0, {moment, moment, moment}},
        {"Lane shears",
         "kN",
         0,
         {{{0.0, 0.1, 32.0}, {1.0, 0.2, -0.5}},
          {{0.0, 32.0}, {0.0, 1.0}},
          {{0.0, 32.0}, {2.0, 2.0}}}},
        // At 0.875 m t = 0.25: 0.75 * 4 + 0.25 * 8 = 5 and 0.75 * 8 + 0.25 * 4 = 7.
        {"Deck surface",
         "kN·m",
         0,
         {{{0.0, 16.0, 32.0}, {5.0, 7.0, 0.0}},
          {{0.0, 16.0, 32.0}, {8.0, 4.0, 0.0}},
          {{0.0, 16.0, 32.0}, {16.0, 0.0, 0.0}}}},
        {"Built-in moment", "", 5, {}},
    };
    // Compared by field, so that a failure names the effect and the part that differs. Exact
    // comparison also works for the surface, because 0.875 / 3.5 = 0.25 and the products built on
    // it are binary fractions without rounding.
    for (std::size_t e = 0; e < 4; ++e) {
        const BridgeEffect& effect = deck.effects[e];
        const BridgeEffect& expected = expectedEffects[e];
        EXPECT_EQ(effect.name, expected.name);
        EXPECT_EQ(effect.unit, expected.unit) << expected.name;
        EXPECT_EQ(effect.builtInType, expected.builtInType) << expected.name;
        // The loop indexes both lists up to the expected count, so a shorter result has to end the
        // test here.
        ASSERT_EQ(effect.laneLines.size(), expected.laneLines.size()) << expected.name;
        for (std::size_t l = 0; l < expected.laneLines.size(); ++l) {
            EXPECT_EQ(effect.laneLines[l].x, expected.laneLines[l].x) << expected.name << l;
            EXPECT_EQ(effect.laneLines[l].ordinate, expected.laneLines[l].ordinate)
                << expected.name << " lane " << l + 1;
        }
    }
    // The surface's lines interpolate bilinearly: at x = 8 on lane 1, between 5 and 7.
    EXPECT_EQ(deck.effects[2].laneLines[0].at(8.0), 6.0);

    const Bridge& span = set.bridges[1];
    EXPECT_EQ(span.name, "Span_2");
    EXPECT_EQ(span.length, 20.0);
    ASSERT_EQ(span.lanes.size(), 1u);
    // hasPosition tells a lane without a position from one placed at 0, since both store 0.0. Such
    // a lane is accepted with a built-in type and refused only once a surface needs its position.
    EXPECT_EQ(span.lanes[0], (BridgeLane{1, {}, 1.0, 0.0, false}));  // the defaults
    ASSERT_EQ(span.effects.size(), 1u);
    // 16 is the highest type accepted; 17 is among the refused cases.
    EXPECT_EQ(span.effects[0], (BridgeEffect{"Support reaction", "kN", 16, {}}));

    // The length and the table's last x are the same decimal, read to the same double.
    const Bridge& exact = set.bridges[2];
    // 12.345 has no exact binary form, and the end of a table is compared with the length without
    // tolerance, so a different conversion on either side would refuse this bridge.
    EXPECT_EQ(exact.length, 12.345);
    ASSERT_EQ(exact.effects.size(), 1u);
    ASSERT_EQ(exact.effects[0].laneLines.size(), 1u);
    EXPECT_EQ(exact.effects[0].laneLines[0].x, (std::vector<double>{0.0, 12.345}));
}

// The accepted side of the two limits; badCases holds the files with one lane or one effect more.
TEST(BridgeFile, TakesSixteenLanesAndSixtyFourEffects) {
    const TestDirectory directory;
    // bridgeText supplies the first lane header, so the text begins with that lane's key and 15
    // further lanes make 16.
    const std::string lanes = "direction = 1\n" + repeated("[[bridge.lane]]\ndirection = 2\n", 15);
    // In the same way 1 + 63 effects make 64. They are all named M, which is accepted: effect
    // names, unlike bridge names, may repeat.
    const std::string effects = effectKeys + repeated("[[bridge.effect]]\n" + effectKeys, 63);
    writeFile("bridges.toml", bridgeText(bridgeKeys, lanes, effects));
    BridgeSet set;
    ASSERT_EQ(readBridgeFile("bridges.toml", set), std::nullopt);
    ASSERT_EQ(set.bridges.size(), 1u);
    EXPECT_EQ(set.bridges[0].lanes.size(), 16u);
    EXPECT_EQ(set.bridges[0].effects.size(), 64u);
}

}  // namespace
