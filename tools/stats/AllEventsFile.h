#pragma once

#include <filesystem>
#include <istream>
#include <string>
#include <vector>

/// The events of one load effect of one span as its all-events file holds them.
struct AllEvents {
    /// columns[n - 1]: the magnitudes |value| of the events with n trucks, in the order they
    /// occurred; the cells of 0.00 below a column's last event are not part of it.
    std::vector<std::vector<double>> columns;
    /// Why the file could not be read ("line 7: ..."); empty when it was.
    std::string error;
};

/// Reads an all-events file: lines of cells, one per truck count, each a number; every line
/// has as many cells as the first.
AllEvents readAllEvents(std::istream& in);
/// Reads the named file; a file that cannot be opened is an error.
AllEvents readAllEvents(const std::filesystem::path& file);

/// stem "_All_" k ".txt": the all-events file of load effect k.
std::string allEventsFileName(const std::string& stem, int effect);
