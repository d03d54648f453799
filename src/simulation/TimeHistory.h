#pragma once

#include <fstream>
#include <string>

/// The time history file of a run, "TimeHistory.txt": created at the first span simulated,
/// one section appended per span.
struct TimeHistory {
    static constexpr const char* fileName = "TimeHistory.txt";
    std::ofstream file;
    /// The name the file is opened under (its temporary name while the run goes on); empty
    /// for its own name.
    std::string path;
    /// True once the file has been created in this run; later spans append to it.
    bool started = false;
};
