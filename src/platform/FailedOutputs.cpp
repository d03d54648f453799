/*
 * Keeps failed names in one list that both silences repeated reports and records their order.
 */
#include "platform/FailedOutputs.h"

#include <algorithm>
#include <ostream>

#include "platform/Console.h"

void FailedOutputs::report(const std::string& fileName) {
    if (std::find(names_.begin(), names_.end(), fileName) != names_.end()) {
        return;
    }
    names_.push_back(fileName);
    errorConsole() << "Result file could not be written: " << fileName << std::endl;
}

// Duplicates are kept: a name in both lists appears twice.
void FailedOutputs::append(const FailedOutputs& other) {
    for (const std::string& name : other.names_) {
        names_.push_back(name);
    }
}
