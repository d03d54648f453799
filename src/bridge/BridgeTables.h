#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "bridge/BridgeSet.h"

/// What is wrong in a table, and the 1-based line of the table where it is.
struct TableProblem {
    int line = 1;
    std::string what;
};

/// An influence surface as read: the ordinate of row r at transverse position j is
/// ordinates[r][j].
struct SurfaceTable {
    /// Strictly increasing, at least one.
    std::vector<double> positions;
    /// Strictly increasing from 0 to the bridge length.
    std::vector<double> x;
    std::vector<std::vector<double>> ordinates;
    /// The table line of each x row.
    std::vector<int> rowLines;
};

/// The shortest text that reads back as the same double ("32", "0.1", "1e-07").
std::string numberText(double value);

/// The count and the thing counted, plural unless one ("1 lane", "3 lanes").
std::string counted(std::size_t count, std::string_view thing);

/// Reads a line table: rows "x,ordinate" with x strictly increasing from 0 to length (exactly),
/// an optional header row first (a row whose first cell is not a number), '#' comments, blank
/// lines, CRLF line ends.
std::variant<TabulatedLine, TableProblem> parseLineTable(std::string_view text, double length);

/// Reads a surface table: a row of transverse positions (its first cell a label, ignored), then
/// rows "x, ordinate at each position" with x as in a line table.
std::variant<SurfaceTable, TableProblem> parseSurfaceTable(std::string_view text, double length);

/// The surface's line on a lane at position (within the table's positions): at each x row the
/// column's value when the position is a grid position, otherwise (1 - t) * left + t * right
/// with t = (position - y_j) / (y_{j+1} - y_j).
std::variant<TabulatedLine, TableProblem> surfaceLine(const SurfaceTable& surface, double position);
