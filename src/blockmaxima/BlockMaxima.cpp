/*
 * Writes two kinds of text for one span from the shared SpanResults: a block of event counts,
 * which goes into a buffer or onto the end of a file, and one file of block maxima per truck
 * count. Text is gathered in a string and handed to the stream by writeChunk. A failed write stays
 * recorded in the stream, and each file is closed before its success is judged.
 */
#include "blockmaxima/BlockMaxima.h"
#include "platform/Console.h"
#include "platform/Interrupt.h"
#include "text/NumberText.h"

#include <fstream>
#include <iostream>
#include <string>

namespace {

/// Output is handed to the file in chunks of about this size.
constexpr std::size_t chunkSize = std::size_t{1} << 20;

const char* const separatorLine = "--------------------------\n";

// Empties text even when the write failed, so the caller has to act on the result: the characters
// cannot be written again.
bool writeChunk(std::ofstream& file, std::string& text) {
    file.write(text.data(), static_cast<std::streamsize>(text.size()));
    text.clear();
    return static_cast<bool>(file);
}

}  // namespace

void BlockMaxima::appendEventFrequencies(std::string& text) const {
    text += separatorLine;
    text += data_.frequencyHeading.empty() ? "Bridge Length: " + toText(spanLength)
                                           : data_.frequencyHeading;
    text += "\n";
    text += separatorLine;
    const std::int32_t n = data_.maxTrucks;
    for (int i = 0; i < data_.loadEffectCount; ++i) {
        text += "Effect " + toText(i + 1) + ":\n";
        text += separatorLine;
        // One line per r, each count followed by 16 spaces, the last one too; with n = 2 an effect
        // gets two lines of two counts.
        for (std::int32_t r = 0; r < n; ++r) {
            for (std::int32_t c = 0; c < n; ++c) {
                // A count outside the table reads as 0 and leaves the table as it is.
                const std::int32_t* count = data_.eventCounts.find(i, r, c);
                text += std::to_string(count != nullptr ? *count : 0);
                text.append(16, ' ');
            }
            text.push_back('\n');
        }
        text += "\n\n";
    }
}

bool BlockMaxima::writeEventFrequencies() {
    if (frequencyBuffer_ != nullptr) {
        appendEventFrequencies(*frequencyBuffer_);
        return true;
    }
    // Appending keeps the blocks already in the file; binary mode keeps newlines untranslated on
    // every platform.
    std::ofstream file(data_.resultPath(frequencyFileName_),
                       std::ios::out | std::ios::app | std::ios::binary);
    if (!file.is_open()) {
        data_.reportOutputFailure(frequencyFileName_);
        return false;
    }
    std::string text;
    appendEventFrequencies(text);
    const bool written = writeChunk(file, text);
    // Closing flushes what the stream still buffers, so an error such as a full disk may show up
    // only here.
    file.close();
    if (!written || file.fail()) {
        data_.reportOutputFailure(frequencyFileName_);
        return false;
    }
    return true;
}

bool BlockMaxima::writeBlockMaxima(bool enabled) {
    if (!enabled || data_.maxTrucks <= 0) {
        return true;
    }
    // A run asked to stop writes no more files: those written are never moved into place.
    for (std::int32_t n = 1; n <= data_.maxTrucks && !interruptRequested(); ++n) {
        const std::string name = data_.stemFor(spanLength) + "_ABS_" + toText(n) + ".txt";
        std::ofstream file(data_.resultPath(name),
                           std::ios::out | std::ios::trunc | std::ios::binary);
        if (!file.is_open()) {
            errorConsole() << "File could not be opened" << std::endl;
            return false;
        }
        std::string text;
        const std::int32_t blocks = data_.blockMaximumEvents.size2;
        for (std::int32_t b = 0; b < blocks; ++b) {
            // n counts from 1 but the table from 0.
            LoadingEvent& cell = data_.blockMaximumEvents.cell(n - 1, b, 0);
            text += std::to_string(cell.number());
            text.push_back('\n');
            for (std::int32_t i = 0; i < cell.effectCount; ++i) {
                cell.formatEffectMaximum(i, text, true);
            }
            // Leaving the loop is enough: the stream stays failed, so the writeChunk after the
            // loop returns false and the error is reported there.
            if (text.size() >= chunkSize && !writeChunk(file, text)) {
                break;
            }
        }
        bool written = writeChunk(file, text);
        file.close();
        // A block maxima file that is not complete ends the run like one that cannot be opened.
        if (!written || file.fail()) {
            data_.reportOutputFailure(name);
            return false;
        }
        data_.resultFinished(name);
        console() << "\t\tTruck file " << n << " written..." << std::endl;
    }
    return true;
}
