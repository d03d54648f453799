/*
 * Turns the text of influence-line and influence-surface tables into checked numbers, stopping at
 * the first problem and returning it with its table line. Both parsers split the whole text into
 * rows, then take each data row through the same checks in order: cell count, cells as numbers, x
 * against the row before and the bridge length. Once all rows have passed, the last x is compared
 * with the length. A parsed surface becomes usable as a line through surfaceLine, which
 * interpolates between its columns.
 */
#include "bridge/BridgeTables.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <system_error>

namespace {

/// A cell shown in a message keeps at most this many characters.
constexpr std::size_t maxShownCell = 40;

/// One row of a table: its cells, white space around them removed.
struct Row {
    int line = 0;
    // Views into the table text, so rows must not outlive it.
    std::vector<std::string_view> cells;
};

std::string_view trimmed(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    const std::size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

/// The rows of a table in order: comments (from '#' to the end of the line) and a carriage
/// return before the line feed dropped, blank lines skipped.
std::vector<Row> tableRows(std::string_view text) {
    std::vector<Row> rows;
    int line = 0;
    while (!text.empty()) {
        ++line;
        const std::size_t end = text.find('\n');
        std::string_view content = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (!content.empty() && content.back() == '\r') {
            content.remove_suffix(1);
        }
        // The comment is cut before trimming, so "5,2 # note" ends in the cell "2" and a line with
        // only a comment counts as blank.
        content = trimmed(content.substr(0, content.find('#')));
        if (content.empty()) {
            continue;
        }
        Row row;
        row.line = line;
        // Each comma opens another cell: "1,2," has three, the last one empty. A kept row
        // therefore has at least one cell.
        for (;;) {
            const std::size_t comma = content.find(',');
            row.cells.push_back(trimmed(content.substr(0, comma)));
            if (comma == std::string_view::npos) {
                break;
            }
            content.remove_prefix(comma + 1);
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

// Kept apart because the header test in parseLineTable accepts notNumber alone: a first cell of
// "inf" or "1e999" is an error in the data, not a header.
enum class CellStatus { number, notNumber, notFinite, outOfRange };

/// Reads a whole cell as a decimal number (an optional sign, digits, a decimal point, an
/// exponent; "inf" and "nan" read but are not finite).
CellStatus readCell(std::string_view cell, double& value) {
    // std::from_chars takes no leading plus, so one is dropped here. In "+-5" it stays and the
    // cell is rejected; dropping it would read -5.
    if (cell.size() > 1 && cell[0] == '+' && cell[1] != '-') {
        cell.remove_prefix(1);
    }
    const char* end = cell.data() + cell.size();
    const std::from_chars_result read = std::from_chars(cell.data(), end, value);
    // The whole cell must be consumed: "12m" stops at the m. A number such as "1e999" is consumed
    // to its end, so it passes here and is told apart next.
    if (read.ptr != end || read.ec == std::errc::invalid_argument || cell.empty()) {
        return CellStatus::notNumber;
    }
    if (read.ec == std::errc::result_out_of_range) {
        return CellStatus::outOfRange;
    }
    return std::isfinite(value) ? CellStatus::number : CellStatus::notFinite;
}

std::string shownCell(std::string_view cell) {
    if (cell.size() <= maxShownCell) {
        return std::string(cell);
    }
    return std::string(cell.substr(0, maxShownCell)) + "...";
}

/// Reads every cell of the row from the first'th into values; a problem names its cell (1-based).
std::optional<TableProblem> readCells(const Row& row, std::size_t first,
                                      std::vector<double>& values) {
    // The parsers reuse one vector for row after row, so the previous row's values must go first.
    values.clear();
    for (std::size_t c = first; c < row.cells.size(); ++c) {
        double value = 0.0;
        // Counts from the start of the row even when first is 1, so a surface's first position is
        // cell 2.
        const std::string cell = "cell " + std::to_string(c + 1);
        switch (readCell(row.cells[c], value)) {
            case CellStatus::number:
                values.push_back(value);
                break;
            case CellStatus::notNumber:
                return TableProblem{row.line,
                                    cell + " is not a number: \"" + shownCell(row.cells[c]) + "\""};
            case CellStatus::notFinite:
                return TableProblem{row.line, cell + " is not finite"};
            case CellStatus::outOfRange:
                return TableProblem{row.line, cell + " is out of the range of a double"};
        }
    }
    return std::nullopt;
}

// Must pass before a row's values are indexed: the parsers rely on it for values[1] and for one
// ordinate per position.
std::optional<TableProblem> wrongCellCount(const Row& row, std::size_t expected) {
    if (row.cells.size() == expected) {
        return std::nullopt;
    }
    return TableProblem{row.line, "row has " + counted(row.cells.size(), "cell") + ", not " +
                                      std::to_string(expected)};
}

/// Checks the x of a row against the x before it (none for the first row) and the length.
std::optional<TableProblem> checkX(const Row& row, const std::vector<double>& before, double x,
                                   double length) {
    if (before.empty()) {
        if (x != 0.0) {
            return TableProblem{row.line, "first x is " + numberText(x) + ", not 0"};
        }
    } else if (!(x > before.back())) {
        return TableProblem{row.line, "x " + numberText(x) + " is not greater than the x " +
                                          numberText(before.back()) + " before it"};
    }
    if (x > length) {
        return TableProblem{
            row.line, "x " + numberText(x) + " is beyond the bridge length " + numberText(length)};
    }
    return std::nullopt;
}

/// Checks that the x rows end at the length; lastLine is the line of the last row read.
std::optional<TableProblem> checkEnd(const std::vector<double>& x, int lastLine, double length) {
    if (x.empty()) {
        return TableProblem{lastLine, "no x rows"};
    }
    // checkX has refused any x beyond the length, so a difference here means that the table stops
    // short. The comparison is exact: 31.999 does not end a length of 32.
    if (x.back() != length) {
        return TableProblem{lastLine, "last x is " + numberText(x.back()) +
                                          ", not the bridge length " + numberText(length)};
    }
    return std::nullopt;
}

}  // namespace

std::string counted(std::size_t count, std::string_view thing) {
    std::string text = std::to_string(count);
    text.append(" ").append(thing);
    if (count != 1) {
        text.append("s");
    }
    return text;
}

std::string numberText(double value) {
    // The shortest form of a double takes at most 24 characters, as in "-1.7976931348623157e+308".
    // std::to_chars writes no terminating null, so the length comes from the returned pointer.
    char buffer[32];
    const std::to_chars_result written = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, written.ptr);
}

std::variant<TabulatedLine, TableProblem> parseLineTable(std::string_view text, double length) {
    const std::vector<Row> rows = tableRows(text);
    TabulatedLine line;
    std::vector<double> values;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const Row& row = rows[r];
        double first = 0.0;
        // A header may have any number of cells, since it is skipped before they are counted. In a
        // later row a first cell that is not a number is an error.
        if (r == 0 && readCell(row.cells[0], first) == CellStatus::notNumber) {
            continue;  // the header row
        }
        if (std::optional<TableProblem> problem = wrongCellCount(row, 2)) {
            return *std::move(problem);
        }
        if (std::optional<TableProblem> problem = readCells(row, 0, values)) {
            return *std::move(problem);
        }
        if (std::optional<TableProblem> problem = checkX(row, line.x, values[0], length)) {
            return *std::move(problem);
        }
        line.x.push_back(values[0]);
        line.ordinate.push_back(values[1]);
    }
    if (std::optional<TableProblem> problem =
            checkEnd(line.x, rows.empty() ? 1 : rows.back().line, length)) {
        return *std::move(problem);
    }
    return line;
}

std::variant<SurfaceTable, TableProblem> parseSurfaceTable(std::string_view text, double length) {
    const std::vector<Row> rows = tableRows(text);
    if (rows.empty()) {
        return TableProblem{1, "no transverse positions"};
    }
    SurfaceTable surface;
    const Row& head = rows.front();
    if (head.cells.size() < 2) {
        return TableProblem{head.line, "no transverse positions"};
    }
    if (std::optional<TableProblem> problem = readCells(head, 1, surface.positions)) {
        return *std::move(problem);
    }
    // surfaceLine searches the positions by bisection and divides by their gaps, so they must be
    // sorted and no gap may be 0.
    for (std::size_t j = 1; j < surface.positions.size(); ++j) {
        if (!(surface.positions[j] > surface.positions[j - 1])) {
            return TableProblem{head.line, "position " + numberText(surface.positions[j]) +
                                               " is not greater than the position " +
                                               numberText(surface.positions[j - 1]) + " before it"};
        }
    }
    std::vector<double> values;
    for (std::size_t r = 1; r < rows.size(); ++r) {
        const Row& row = rows[r];
        if (std::optional<TableProblem> problem =
                wrongCellCount(row, surface.positions.size() + 1)) {
            return *std::move(problem);
        }
        if (std::optional<TableProblem> problem = readCells(row, 0, values)) {
            return *std::move(problem);
        }
        if (std::optional<TableProblem> problem = checkX(row, surface.x, values[0], length)) {
            return *std::move(problem);
        }
        surface.x.push_back(values[0]);
        surface.ordinates.emplace_back(values.begin() + 1, values.end());
        surface.rowLines.push_back(row.line);
    }
    if (std::optional<TableProblem> problem = checkEnd(surface.x, rows.back().line, length)) {
        return *std::move(problem);
    }
    return surface;
}

std::variant<TabulatedLine, TableProblem> surfaceLine(const SurfaceTable& surface,
                                                      double position) {
    // The position must not lie before the first grid position, or the subtraction of 1 below
    // would wrap around. With positions 0, 2 and 6 and a lane at 3, upper_bound finds the 6, so j
    // is 1 and t is (3 - 2) / (6 - 2) = 0.25.
    const std::vector<double>& y = surface.positions;
    // The last grid position at or before the lane's.
    const std::size_t j =
        static_cast<std::size_t>(std::upper_bound(y.begin(), y.end(), position) - y.begin()) - 1;
    const bool onColumn = y[j] == position;
    // The last column has no y[j + 1], so an exact hit must not reach the division.
    const double t = onColumn ? 0.0 : (position - y[j]) / (y[j + 1] - y[j]);
    TabulatedLine line;
    line.x = surface.x;
    line.ordinate.reserve(surface.x.size());
    for (std::size_t r = 0; r < surface.x.size(); ++r) {
        const std::vector<double>& row = surface.ordinates[r];
        // Weighting both ordinates avoids the difference right - left, which could overflow for
        // large values of opposite sign.
        const double value = onColumn ? row[j] : (1.0 - t) * row[j] + t * row[j + 1];
        // Two ordinates near the largest double can round beyond it.
        if (!std::isfinite(value)) {
            return TableProblem{surface.rowLines[r],
                                "ordinate at position " + numberText(position) + " is not finite"};
        }
        line.ordinate.push_back(value);
    }
    return line;
}
