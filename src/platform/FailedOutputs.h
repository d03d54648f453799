#pragma once

#include <string>
#include <vector>

/// The result files that could not be opened or fully written. Each is named once on the
/// error console of the calling thread, the first time it fails; the run goes on and ends with
/// exit status 1.
class FailedOutputs {
public:
    /// Notes a failed result file: one line on the error console the first time.
    void report(const std::string& fileName);
    /// Appends the names of another list, in its order, without a message.
    void append(const FailedOutputs& other);

    bool empty() const { return names_.empty(); }
    /// The files, in the order they failed.
    const std::vector<std::string>& names() const { return names_; }

private:
    std::vector<std::string> names_;
};
