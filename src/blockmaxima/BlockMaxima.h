#pragma once

#include <string>

#include "settings/AnalysisData.h"

/// Per-span manager that appends the span's block of event occurrence frequencies to
/// "EvProb.txt" and writes the block maxima files "Span_<L>_ABS_<n>.txt".
class BlockMaxima {
public:
    BlockMaxima(AnalysisData& data, double spanLength) : data_(data), spanLength(spanLength) {}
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

    AnalysisData& data_;

public:
    double spanLength;
};
