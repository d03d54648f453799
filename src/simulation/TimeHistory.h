#pragma once

#include <fstream>

/// The time history file of a run, "TimeHistory.txt": created at the first span simulated,
/// one section appended per span.
struct TimeHistory {
    std::ofstream file;
    /// True once the file has been created in this run; later spans append to it.
    bool started = false;
};
