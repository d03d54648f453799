#pragma once

#include <string>
#include <vector>

/// The most lanes one bridge may have.
inline constexpr int maxBridgeLanes = 16;
/// The most load effects one bridge may have.
inline constexpr int maxBridgeEffects = 64;
/// The built-in influence lines of the settings' numbering are types 1 to this.
inline constexpr int builtInEffectTypes = 16;
/// The highest recorded lane a lane may take trucks from (the traffic file's lane is one digit).
inline constexpr int maxRecordedLane = 9;

/// An influence line given as a table: ordinates at x strictly increasing from 0 (end A) to the
/// bridge length, at least two points, every value finite.
struct TabulatedLine {
    /// The ordinate at position by linear interpolation: for x_i < position < x_{i+1},
    /// t = (position - x_i) / (x_{i+1} - x_i) and y_i + t * (y_{i+1} - y_i), in that order in
    /// double precision; exactly y_i at position == x_i; 0 outside [x.front(), x.back()] (also
    /// for NaN and for an empty line).
    double at(double position) const;

    bool operator==(const TabulatedLine&) const = default;

    std::vector<double> x;
    std::vector<double> ordinate;
};

/// One lane of a bridge.
struct BridgeLane {
    /// 1 or 2: the recorded trucks of this direction travel on the lane.
    int direction = 1;
    /// The recorded lanes (1 to 9, each once, as written) whose trucks travel on it; empty: all.
    std::vector<int> recordedLanes;
    /// The lane factor, finite.
    double factor = 1.0;
    /// The transverse position of the lane's centre line in m, finite; set when hasPosition.
    double position = 0.0;
    bool hasPosition = false;

    bool operator==(const BridgeLane&) const = default;
};

/// One load effect of a bridge.
struct BridgeEffect {
    std::string name;
    /// As written; empty when the file gives none.
    std::string unit;
    /// 1 to 16: a built-in line of the settings' numbering, and laneLines is empty; 0: a table.
    int builtInType = 0;
    /// For a table, one line per lane in lane order (a surface already resolved at each lane's
    /// position); a `line` is repeated for every lane.
    std::vector<TabulatedLine> laneLines;

    bool operator==(const BridgeEffect&) const = default;
};

/// One bridge of the bridge file.
struct Bridge {
    /// Letters, digits, '-' and '_'; unique in the file.
    std::string name;
    /// m, finite and greater than 0.
    double length = 0.0;
    /// 1 to maxBridgeLanes lanes.
    std::vector<BridgeLane> lanes;
    /// 1 to maxBridgeEffects effects.
    std::vector<BridgeEffect> effects;

    bool operator==(const Bridge&) const = default;
};

/// The bridges of a bridge file, in file order: values only.
struct BridgeSet {
    /// The bridge file as named by the user.
    std::string fileName;
    /// At least one.
    std::vector<Bridge> bridges;

    bool operator==(const BridgeSet&) const = default;
};
