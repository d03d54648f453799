#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "events/SpanResults.h"
#include "platform/Console.h"
#include "platform/Cores.h"
#include "platform/Interrupt.h"
#include "platform/ResultSet.h"
#include "text/FixedFormat.h"
#include "text/NumberText.h"

namespace {

/// Output is handed to the file in chunks of about this size.
constexpr std::size_t chunkSize = std::size_t{1} << 20;

/// An output file written over its old contents and then cut to the length written, instead of
/// being truncated first: a file truncated to nothing and written anew is written out to the
/// disk when it is closed on some file systems (ext4), which holds the run up; written over, it
/// is written out in the background like any other. The file keeps its identity, as with
/// truncation (a link is followed, the permissions stay). In a run with a result set most files
/// are new temporary ones; only those written in place (links) are written over.
class OverwrittenFile {
public:
    explicit OverwrittenFile(const std::string& name)
        : fd_(::open(name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666)) {
        struct stat info {};
        regular_ = fd_ >= 0 && ::fstat(fd_, &info) == 0 && S_ISREG(info.st_mode);
    }
    OverwrittenFile(const OverwrittenFile&) = delete;
    OverwrittenFile& operator=(const OverwrittenFile&) = delete;
    ~OverwrittenFile() {
        if (fd_ >= 0) {
            close();
        }
    }

    bool isOpen() const { return fd_ >= 0; }
    bool good() const { return good_; }

    /// Gives a regular file its room on the disk for about the given length beforehand, past
    /// its end, which the file system then fills at less cost than room it must find page by
    /// page as the text comes; what is not written is given back when the file is cut to its
    /// length. A file system without the call just finds the room as it goes.
    void reserve(off_t bytes) {
        if (regular_ && bytes > 0) {
            (void)::fallocate(fd_, FALLOC_FL_KEEP_SIZE, 0, bytes);
        }
    }

    /// Has progress called each time about another half megabyte has been written.
    void onProgress(std::function<void()> progress) { progress_ = std::move(progress); }

    void write(const char* data, std::size_t size) {
        writeAll(data, size);
        if (progress_ && good_ && written_ - reported_ >= static_cast<off_t>(chunkSize / 2)) {
            reported_ = written_;
            progress_();
        }
    }

    /// Cuts a regular file to what was written (also after a failure, so that no old text is
    /// left behind the new) and closes it; false when anything failed.
    bool close() {
        if (regular_ && ::ftruncate(fd_, written_) != 0) {
            good_ = false;
        }
        if (::close(fd_) != 0) {
            good_ = false;
        }
        fd_ = -1;
        return good_;
    }

private:
    void writeAll(const char* data, std::size_t size) {
        while (good_ && size > 0) {
            const ssize_t n = ::write(fd_, data, size);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                good_ = false;
                break;
            }
            data += n;
            size -= static_cast<std::size_t>(n);
            written_ += static_cast<off_t>(n);
        }
    }

    int fd_;
    bool regular_ = false;
    bool good_ = true;
    off_t written_ = 0;
    off_t reported_ = 0;
    std::function<void()> progress_;
};

/// The cell of a +0 value, and of every row below a column's last event: most cells of a long
/// file.
constexpr std::string_view zeroCell = "        0.00\t\t";

/// Writes one cell, the value in 12 characters with two decimals and two tabs; returns its end.
char* putCell(char* out, double value) {
    if (value == 0.0 && !std::signbit(value)) {
        std::memcpy(out, zeroCell.data(), zeroCell.size());
        return out + zeroCell.size();
    }
    out = putFixed(out, value, 2, 12);
    out[0] = '\t';
    out[1] = '\t';
    return out + 2;
}

/// The columns of the given load effect from the whole event copies, in the compact store's
/// layout: column t - 1 holds the values of the records with t trucks in closing order; the
/// numbers of the events whose record has no trucks are listed apart.
SpanResults::StoredEffect collectColumns(const std::vector<LoadingEvent>& events, int effect) {
    SpanResults::StoredEffect stored;
    for (const LoadingEvent& event : events) {
        const EffectMaximum& record = event.effect(effect);
        stored.add(event.number(), record.value, record.truckCount, 0);
    }
    return stored;
}

std::string allEventsFileName(const SpanResults& results, double spanLength, int i) {
    return results.stemFor(spanLength) + "_All_" + toText(i) + ".txt";
}

/// Writes the rows of an all-events file. A cell whose text has 12 characters takes 14 with its
/// tabs, and so does the zero cell, so a row of such cells always has the same length: the rows
/// go into a buffer of zero rows laid out once, and only the cells with values are copied into
/// it, at their fixed places. A group of rows with a wider text is written row by row instead.
class RowWriter {
public:
    RowWriter(const std::vector<const StoredColumn*>& columns, std::size_t rowCount,
              OverwrittenFile& file)
        : columns_(columns),
          rowCount_(rowCount),
          file_(file),
          width_(columns.size() * zeroCell.size() + 1),
          chunkRows_(groupRows * std::max<std::size_t>(1, chunkSize / (width_ * groupRows))),
          slots_(columns.size() * groupRows * 16),
          values_(columns.size() * groupRows),
          cursors_(columns.size(), 0),
          written_(columns.size(), 0) {
        // The buffer never holds more rows than the file has.
        const std::size_t rows = std::min(chunkRows_, rowCount_);
        std::string zeroRow;
        for (std::size_t c = 0; c < columns_.size(); ++c) {
            zeroRow += zeroCell;
        }
        zeroRow += '\n';
        buffer_.resize(rows * width_);
        for (std::size_t r = 0; r < rows; ++r) {
            std::memcpy(buffer_.data() + r * width_, zeroRow.data(), width_);
        }
    }

    void writeAll() {
        // A run asked to stop leaves the file unfinished: it is never moved into place.
        for (std::size_t group = 0; group < rowCount_ && file_.good() && !interruptRequested();
             group += groupRows) {
            const std::size_t groupEnd = std::min(rowCount_, group + groupRows);
            bool twelve = true;
            for (std::size_t c = 0; c < columns_.size(); ++c) {
                const StoredColumn& column = *columns_[c];
                if (column.size() > group) {
                    const std::size_t n = std::min(column.size(), groupEnd) - group;
                    double* values = values_.data() + c * groupRows;
                    column.values(group, n, values, &cursors_[c]);
                    twelve =
                        putTwoDecimalCells(values, n, slots_.data() + c * groupRows * 16) && twelve;
                }
            }
            if (twelve) {
                placeGroup(group, groupEnd);
                if (groupEnd - bufferStart_ == chunkRows_ || groupEnd == rowCount_) {
                    flush(groupEnd);
                }
            } else {
                flush(group);
                writeGroupInFull(group, groupEnd);
                bufferStart_ = groupEnd;
            }
        }
    }

private:
    /// The cells with values of rows [group, groupEnd), all of 12 characters, into their places
    /// in the buffer, which begins with row bufferStart_.
    void placeGroup(std::size_t group, std::size_t groupEnd) {
        for (std::size_t c = 0; c < columns_.size(); ++c) {
            const std::size_t end = std::min(columns_[c]->size(), groupEnd);
            const char* slot = slots_.data() + c * groupRows * 16;
            char* out = buffer_.data() + (group - bufferStart_) * width_ + c * zeroCell.size();
            for (std::size_t r = group; r < end; ++r) {
                // The 12 characters; the tabs behind are those of the zero row.
                std::memcpy(out, slot, 8);
                std::memcpy(out + 8, slot + 8, 4);
                out += width_;
                slot += 16;
            }
        }
    }

    /// Writes the buffer's rows [bufferStart_, end). A place that held a value in an earlier
    /// chunk and has none in this one gets the zero cell back first; written_[c] bounds the
    /// places of column c that may still hold a value.
    void flush(std::size_t end) {
        const std::size_t rows = end - bufferStart_;
        if (rows == 0) {
            return;
        }
        for (std::size_t c = 0; c < columns_.size(); ++c) {
            const std::size_t size = columns_[c]->size();
            const std::size_t filled =
                size > bufferStart_ ? std::min(size - bufferStart_, rows) : 0;
            const std::size_t stale = std::min(rows, written_[c]);
            char* out = buffer_.data() + filled * width_ + c * zeroCell.size();
            for (std::size_t r = filled; r < stale; ++r) {
                std::memcpy(out, zeroCell.data(), 12);
                out += width_;
            }
            if (rows >= written_[c]) {
                written_[c] = filled;
            }
        }
        file_.write(buffer_.data(), rows * width_);
        bufferStart_ = end;
    }

    /// Writes rows [group, groupEnd) one after another, cell by cell: some text is wider than
    /// 12 characters.
    void writeGroupInFull(std::size_t group, std::size_t groupEnd) {
        const std::size_t longestRow = columns_.size() * (fixedTextMaximum + 14) + 1;
        if (text_.empty()) {
            text_.resize(chunkSize + longestRow);
        }
        char* const begin = text_.data();
        char* const full = begin + chunkSize;
        char* p = begin;
        for (std::size_t r = group; r < groupEnd && file_.good(); ++r) {
            for (std::size_t c = 0; c < columns_.size(); ++c) {
                const StoredColumn& column = *columns_[c];
                if (r >= column.size()) {
                    std::memcpy(p, zeroCell.data(), zeroCell.size());
                    p += zeroCell.size();
                    continue;
                }
                const char* const slot = slots_.data() + (c * groupRows + (r - group)) * 16;
                if (slot[15] == 0) {
                    std::memcpy(p, slot, zeroCell.size());
                    p += zeroCell.size();
                } else {
                    p = putCell(p, values_[c * groupRows + (r - group)]);
                }
            }
            *p++ = '\n';
            if (p >= full) {
                file_.write(begin, static_cast<std::size_t>(p - begin));
                p = begin;
            }
        }
        file_.write(begin, static_cast<std::size_t>(p - begin));
    }

    /// The cells of a group of rows are formatted column by column into slots of 16
    /// characters first.
    static constexpr std::size_t groupRows = 1024;

    const std::vector<const StoredColumn*>& columns_;
    std::size_t rowCount_;
    OverwrittenFile& file_;
    std::size_t width_;
    std::size_t chunkRows_;
    std::vector<char> slots_;
    /// The values of the group being written, column by column, and for each column the index
    /// of its next entry kept whole.
    std::vector<double> values_;
    std::vector<std::size_t> cursors_;
    std::vector<std::size_t> written_;
    std::vector<char> buffer_;
    std::size_t bufferStart_ = 0;
    std::string text_;
};

/// Writes the all-events file of load effect i (counted from 1), reporting the stored records
/// without trucks on out. False when the file could not be created, written or closed.
bool writeEffectFile(const SpanResults& data, double spanLength, int i, std::ostream& out) {
    const int effect = i - 1;
    SpanResults::StoredEffect copied;
    if (data.keepWholeEvents) {
        copied = collectColumns(data.events, effect);
    }
    static const SpanResults::StoredEffect none;
    const SpanResults::StoredEffect& stored =
        data.keepWholeEvents ? copied
        : static_cast<std::size_t>(effect) < data.storedEffects.size()
            ? data.storedEffects[static_cast<std::size_t>(effect)]
            : none;
    for (const std::int32_t number : stored.eventsWithoutTrucks) {
        out << "*** Event " << number << " Effect " << i << " has no trucks" << std::endl;
    }

    // One column per truck count of a counted event; a record of the last event can hold more
    // trucks than any counted event: it has no column.
    const auto columnCount = static_cast<std::size_t>(std::max(data.maxTrucks, 0));
    static const StoredColumn empty;
    std::vector<const StoredColumn*> columns(columnCount, &empty);
    std::size_t rowCount = 0;
    for (std::size_t c = 0; c < columnCount && c < stored.columns.size(); ++c) {
        columns[c] = &stored.columns[c];
        rowCount = std::max(rowCount, stored.columns[c].size());
    }

    const std::string name = allEventsFileName(data, spanLength, i);
    OverwrittenFile file(data.resultPath(name));
    if (!file.isOpen()) {
        return false;
    }
    // The disk takes the text while the rest is formatted.
    file.onProgress([&data, &name] { data.resultWritten(name); });
    if (rowCount > 0) {
        // Every cell takes 14 characters but for the few values too wide for them.
        file.reserve(static_cast<off_t>(rowCount * (columnCount * zeroCell.size() + 1)));
        RowWriter writer(columns, rowCount, file);
        writer.writeAll();
    }
    if (!file.close()) {
        return false;
    }
    data.resultFinished(name);
    return true;
}

}  // namespace

void SpanResults::addEvent(const LoadingEvent& event) {
    ++storedEventCount;
    if (keepWholeEvents) {
        events.push_back(event);
        return;
    }
    const auto effects = static_cast<std::size_t>(std::max(loadEffectCount, 0));
    if (storedEffects.size() != effects) {
        storedEffects.resize(effects);
    }
    for (std::size_t i = 0; i < effects; ++i) {
        const EffectMaximum& record = event.effect(static_cast<std::int32_t>(i));
        storedEffects[i].add(event.number(), record.value, record.truckCount, eventsAtMost);
    }
}

std::string SpanResults::resultPath(const std::string& fileName) const {
    return resultSet != nullptr ? resultSet->place(fileName) : fileName;
}

void SpanResults::resultWritten(const std::string& fileName) const {
    if (resultSet != nullptr) {
        resultSet->written(fileName);
    }
}

void SpanResults::resultFinished(const std::string& fileName) const {
    if (resultSet != nullptr) {
        resultSet->finished(fileName);
    }
}

std::string SpanResults::stemFor(double spanLength) const {
    return fileStem.empty() ? "Span_" + toText(spanLength) : fileStem;
}

void SpanResults::StoredEffect::addGrowing(std::int32_t number, double value,
                                           std::int32_t truckCount, std::size_t eventsAtMost) {
    if (truckCount < 1) {
        eventsWithoutTrucks.push_back(number);
        return;
    }
    const auto t = static_cast<std::size_t>(truckCount);
    if (columns.size() < t) {
        const std::size_t made = columns.size();
        columns.resize(t);
        for (std::size_t k = made; k < t; ++k) {
            columns[k].reserve(eventsAtMost / (k + 1));
        }
    }
    columns[t - 1].push(value);
}

void StoredColumn::grow() {
    hundredths_.reserve(std::max<std::size_t>(2 * hundredths_.capacity(), 1024));
}

void SpanResults::prepareBlockMaxima(std::int32_t m) {
    if (m < 1) {
        return;
    }
    const std::int32_t oldRows = blockMaximumEvents.size1;
    const std::int32_t oldBlocks = blockMaximumEvents.size2;
    const std::int32_t blocks = std::max<std::int32_t>(blockCount, oldBlocks);
    blockMaximumEvents.grow(m - 1, blocks - 1, 0);
    for (std::int32_t i = 0; i < blockMaximumEvents.size1; ++i) {
        // Existing rows keep their cells; only cells created just now become fresh events.
        const std::int32_t first = i < oldRows ? oldBlocks : 0;
        for (std::int32_t j = first; j < blocks; ++j) {
            blockMaximumEvents.cell(i, j, 0) = LoadingEvent(j + 1, loadEffectCount);
        }
    }
}

void SpanResults::extendBlocks(std::int32_t b) {
    const std::int32_t oldBlocks = blockMaximumEvents.size2;
    if (b < oldBlocks) {
        return;
    }
    blockMaximumEvents.grow(blockMaximumEvents.size1 - 1, b, 0);
    for (std::int32_t i = 0; i < blockMaximumEvents.size1; ++i) {
        for (std::int32_t j = oldBlocks; j <= b; ++j) {
            blockMaximumEvents.cell(i, j, 0) = LoadingEvent(j + 1, loadEffectCount);
        }
    }
}

void SpanResults::clearEvents() {
    maxTrucks = 0;
    storedEventCount = 0;
    events.clear();
    // The columns keep their room for the next span, which stores about as many events.
    for (StoredEffect& stored : storedEffects) {
        for (StoredColumn& column : stored.columns) {
            column.clear();
        }
        stored.eventsWithoutTrucks.clear();
    }
    eventCounts.resize(0, 0, 0);
    blockMaximumEvents.resize(0, 0, 0);
    previousTruckCount = 1;
}

bool SpanResults::writeAllEvents(double spanLength, int threadCount, Cores* cores) {
    const int threads = std::min(threadCount, loadEffectCount);
    if (threads <= 1) {
        bool complete = true;
        for (int i = 1; i <= loadEffectCount; ++i) {
            if (!writeEffectFile(*this, spanLength, i, console())) {
                reportOutputFailure(allEventsFileName(*this, spanLength, i));
                complete = false;
            }
        }
        return complete;
    }

    // Files are written in any order; their console lines and failures are replayed in file
    // order afterwards, so the transcript is that of the sequential run.
    struct Outcome {
        std::ostringstream lines;
        bool written = false;
        std::exception_ptr error;
    };
    std::vector<Outcome> outcomes(static_cast<std::size_t>(loadEffectCount));
    std::atomic<int> next{0};
    const auto work = [&] {
        for (int e = next.fetch_add(1); e < loadEffectCount; e = next.fetch_add(1)) {
            Outcome& outcome = outcomes[static_cast<std::size_t>(e)];
            try {
                outcome.written = writeEffectFile(*this, spanLength, e + 1, outcome.lines);
            } catch (...) {
                outcome.error = std::current_exception();
            }
        }
    };
    {
        std::vector<std::jthread> workers;
        workers.reserve(static_cast<std::size_t>(threads - 1));
        for (int w = 1; w < threads; ++w) {
            try {
                workers.emplace_back([&] {
                    CoreToken token(cores);
                    work();
                });
            } catch (const std::system_error&) {
                break;  // no more threads to be had: the others take the remaining files
            }
        }
        work();
        // A worker still waiting for a core finds nothing left to do once it has one.
        joinLendingCore(workers, cores);
    }

    bool complete = true;
    for (int i = 1; i <= loadEffectCount; ++i) {
        Outcome& outcome = outcomes[static_cast<std::size_t>(i - 1)];
        const std::string_view lines = outcome.lines.view();
        if (!lines.empty()) {
            console() << lines << std::flush;
        }
        if (outcome.error) {
            std::rethrow_exception(outcome.error);
        }
        if (!outcome.written) {
            reportOutputFailure(allEventsFileName(*this, spanLength, i));
            complete = false;
        }
    }
    return complete;
}
