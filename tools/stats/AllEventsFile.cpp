#include "stats/AllEventsFile.h"

#include <charconv>
#include <cmath>
#include <fstream>
#include <string_view>

AllEvents readAllEvents(std::istream& in) {
    AllEvents result;
    std::string line;
    long number = 0;
    std::size_t width = 0;
    while (std::getline(in, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        std::vector<double> cells;
        std::size_t i = 0;
        while (i < line.size()) {
            while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) {
                ++i;
            }
            if (i == line.size()) {
                break;
            }
            std::size_t j = i;
            while (j < line.size() && line[j] != ' ' && line[j] != '\t') {
                ++j;
            }
            double v = 0.0;
            const auto [ptr, ec] = std::from_chars(line.data() + i, line.data() + j, v);
            if (ec != std::errc() || ptr != line.data() + j || !std::isfinite(v)) {
                result.error = "line " + std::to_string(number) + ": '" + line.substr(i, j - i) +
                               "' is not a number";
                result.columns.clear();
                return result;
            }
            cells.push_back(std::fabs(v));
            i = j;
        }
        if (number == 1) {
            width = cells.size();
            result.columns.resize(width);
        }
        if (cells.empty() || cells.size() != width) {
            result.error = "line " + std::to_string(number) + ": expected " +
                           std::to_string(width) + " numbers, one per truck count, found " +
                           std::to_string(cells.size());
            result.columns.clear();
            return result;
        }
        for (std::size_t c = 0; c < width; ++c) {
            result.columns[c].push_back(cells[c]);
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
    }
    return result;
}

AllEvents readAllEvents(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in.is_open()) {
        AllEvents result;
        result.error = "cannot be opened";
        return result;
    }
    return readAllEvents(in);
}

std::string allEventsFileName(const std::string& stem, int effect) {
    return stem + "_All_" + std::to_string(effect) + ".txt";
}
