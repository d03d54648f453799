#pragma once

#include <string>
#include <utility>

#include "events/SpanResults.h"

/// Per-span manager that appends the span's block of event occurrence frequencies to
/// "EvProb.txt" and writes the block maxima files "Span_<L>_ABS_<n>.txt".
class BlockMaxima {
public:
    /// The writers of a span's results. frequencyBuffer: when set, the frequencies block is
    /// appended there instead of to the frequencies file of the given name.
    BlockMaxima(SpanResults& results, double spanLength,
                std::string frequencyFileName = "EvProb.txt",
                std::string* frequencyBuffer = nullptr)
        : data_(results),
          frequencyFileName_(std::move(frequencyFileName)),
          frequencyBuffer_(frequencyBuffer),
          spanLength(spanLength) {}
    virtual ~BlockMaxima() = default;

    /// Appends this span's frequencies block to the frequencies file. True when the block was
    /// written and the file closed; a failure is not reported.
    bool writeEventFrequencies();
    /// Writes one block maxima file per truck count, printing a line for each.
    /// Returns false when a file cannot be opened (the caller ends the run with status 1,
    /// after "File could not be opened" was written to the standard error).
    bool writeBlockMaxima(bool enabled);

private:
    /// The frequencies block of the span, appended to text.
    void appendEventFrequencies(std::string& text) const;

    SpanResults& data_;
    std::string frequencyFileName_;
    std::string* frequencyBuffer_;

public:
    double spanLength;
};
