#include "stats/AllEventsFile.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string_view>

#include "stats/TextFields.h"

namespace {

/// The value of a cell written as the main program writes its cells, digits with at most one
/// decimal point and a sign, of at most 15 digits, from at up to the next space, tab or the end
/// (where at is left): the integer of its digits divided by the power of ten of its decimals,
/// which is the double nearest to the decimal number as from_chars gives it (both operands are
/// exact, and the quotient is correctly rounded). False for any other cell.
inline bool plainDecimal(const char*& at, const char* end, double& value) {
    static constexpr double powers[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                        1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    const char* p = at;
    const bool negative = p < end && *p == '-';
    p += negative ? 1 : 0;
    std::int64_t digits = 0;
    int count = 0;
    int decimals = -1;
    for (; p < end && *p != ' ' && *p != '\t'; ++p) {
        const char c = *p;
        if (c >= '0' && c <= '9') {
            digits = digits * 10 + (c - '0');
            decimals += decimals >= 0 ? 1 : 0;
            if (++count > 15) {
                return false;
            }
        } else if (c == '.' && decimals < 0) {
            decimals = 0;
        } else {
            return false;
        }
    }
    if (count == 0) {
        return false;
    }
    at = p;
    const double v = static_cast<double>(digits) / powers[decimals > 0 ? decimals : 0];
    value = negative ? -v : v;
    return true;
}

/// The cells of a line of width plain decimal cells into cells, in one pass; false for a line
/// of another kind (another number of cells, or a cell plainDecimal does not read), which the
/// general reading of fields then takes.
bool readPlainLine(std::string_view line, std::vector<double>& cells) {
    const char* p = line.data();
    const char* end = p + line.size();
    std::size_t k = 0;
    while (true) {
        while (p < end && (*p == ' ' || *p == '\t')) {
            ++p;
        }
        if (p == end) {
            return k == cells.size();
        }
        if (k == cells.size()) {
            return false;
        }
        if (!plainDecimal(p, end, cells[k++])) {
            return false;
        }
    }
}

/// Reads the text of an all-events file: every line parsed in place, its cells appended to
/// their columns.
AllEvents readAllEventsText(std::string_view text) {
    AllEvents result;
    // Each column gets a cell of every line.
    const std::size_t lines =
        static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
    long number = 0;
    std::size_t width = 0;
    std::size_t at = 0;
    // The cells of a line read in one pass.
    std::vector<double> plain;
    const auto fail = [&](std::string error) {
        result.error = std::move(error);
        result.columns.clear();
        return std::move(result);
    };
    while (at < text.size()) {
        const void* found = std::memchr(text.data() + at, '\n', text.size() - at);
        const std::size_t end =
            found == nullptr
                ? text.size()
                : static_cast<std::size_t>(static_cast<const char*>(found) - text.data());
        std::string_view line = text.substr(at, end - at);
        at = end + 1;
        ++number;
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        if (number > 1 && readPlainLine(line, plain)) {
            for (std::size_t c = 0; c < width; ++c) {
                result.columns[c].push_back(std::fabs(plain[c]));
            }
            continue;
        }
        std::size_t cell = 0;
        std::string_view bad;
        const std::size_t cells = forEachField(line, [&](std::string_view field) {
            double v = 0.0;
            const char* at = field.data();
            const char* end = at + field.size();
            if (!plainDecimal(at, end, v) || at != end) {
                const auto [ptr, ec] =
                    std::from_chars(field.data(), field.data() + field.size(), v);
                if (ec != std::errc() || ptr != field.data() + field.size() || !std::isfinite(v)) {
                    bad = field;
                    return false;
                }
            }
            if (number == 1) {
                result.columns.emplace_back().reserve(lines);
            } else if (cell >= width) {
                return true;  // counted, and refused below
            }
            result.columns[cell++].push_back(std::fabs(v));
            return true;
        });
        if (!bad.empty()) {
            return fail("line " + std::to_string(number) + ": '" + std::string(bad) +
                        "' is not a number");
        }
        if (number == 1) {
            width = cells;
            plain.resize(width);
        }
        if (cells == 0 || cells != width) {
            return fail("line " + std::to_string(number) + ": expected " + std::to_string(width) +
                        " numbers, one per truck count, found " + std::to_string(cells));
        }
    }
    if (number == 0) {
        result.error = "holds no event";
        return result;
    }
    // The cells below a column's last event hold 0.00.
    for (std::vector<double>& column : result.columns) {
        while (!column.empty() && column.back() == 0.0) {
            column.pop_back();
        }
        column.shrink_to_fit();
    }
    return result;
}

}  // namespace

AllEvents readAllEvents(std::istream& in) {
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return readAllEventsText(text);
}

AllEvents readAllEvents(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in.is_open()) {
        AllEvents result;
        result.error = "cannot be opened";
        return result;
    }
    // The whole file at once: it is parsed where it lies.
    std::string text;
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    in.seekg(0, std::ios::beg);
    if (size > 0) {
        text.resize(static_cast<std::size_t>(size));
        in.read(text.data(), size);
        text.resize(static_cast<std::size_t>(in.gcount()));
    }
    if (in.bad()) {
        AllEvents result;
        result.error = "cannot be read";
        return result;
    }
    return readAllEventsText(text);
}

std::string allEventsFileName(const std::string& stem, int effect) {
    return stem + "_All_" + std::to_string(effect) + ".txt";
}
