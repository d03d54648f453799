#pragma once

#include <string>
#include <vector>

#include "app/Driver.h"

/// Runs the whole program on data with the given command-line arguments (the program's name
/// is put first) and returns its exit status.
inline int runWithArguments(AnalysisData& data, std::vector<std::string> args) {
    std::string name = "velmorantide";
    std::vector<char*> argv{name.data()};
    for (std::string& a : args) {
        argv.push_back(a.data());
    }
    return runProgram(data, static_cast<int>(argv.size()), argv.data());
}
