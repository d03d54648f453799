/*
 * Pools the replicates of a run into one block maxima file per span and truck count, and one table
 * of summed counts. Block text goes to the open files as each replicate is added, so memory holds
 * the counts, the block totals and the bytes written to each file. Those numbers are what state
 * prints and resume reads back; flush belongs before a state is stored, so that the disk holds at
 * least the lengths it names. At the end handOver closes the files and gives them their final
 * names, and removeResumable comes after the result set's moves.
 */
#include "longrun/PooledResults.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <system_error>

#include "events/LoadingEvent.h"
#include "platform/DiskFlush.h"
#include "platform/ResultSet.h"
#include "text/NumberText.h"

namespace {

const char* const separatorLine = "--------------------------\n";
const char* const resumableSuffix = ".velmorantide-longrun-resumable";

}  // namespace

// Keeps a reference to the settings and a bare pointer to the result set, so both have to outlive
// this object.
PooledResults::PooledResults(const RunSettings& settings, ResultSet* results)
    : settings_(settings), results_(results) {
    // The smaller of the declared count and the lengths listed: a count of 5 with 3 lengths gives
    // 3 spans. analyseReplicate limits its spans by the same rule, so index s means the same span
    // in both.
    const int spans = std::min(settings.spanCount, static_cast<int>(settings.spanLengths.size()));
    for (int s = 0; s < spans; ++s) {
        Span& span = spans_.emplace_back();
        span.length = settings.spanLengths[static_cast<std::size_t>(s)];
        span.stem = "Span_" + toText(span.length);
        // One table per effect, without rows until add or resume learns the largest truck count.
        span.counts.resize(static_cast<std::size_t>(settings.loadEffectCount));
    }
    // A block without an event of its truck count holds the fresh event of the tables.
    LoadingEvent fresh(1, settings.loadEffectCount);
    // Formatted by the same call as the real blocks in takeSpan, so that filler blocks have their
    // layout. The one text serves every truck count.
    for (std::int32_t i = 0; i < fresh.effectCount; ++i) {
        fresh.formatEffectMaximum(i, freshBody_, true);
    }
}

std::string resumableName(const std::string& name) {
    return name + resumableSuffix;
}

// The comparison of sizes is strict: the bare suffix, with no file name before it, is not
// accepted.
bool isResumableName(const std::string& fileName) {
    const std::string suffix = resumableSuffix;
    return fileName.size() > suffix.size() &&
           fileName.compare(fileName.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// A stem of Span_20 and n = 3 give Span_20_ABS_3.txt; n is the truck count and starts at 1, while
// the vectors are indexed by n - 1.
std::string PooledResults::fileName(const Span& span, std::int32_t n) {
    return span.stem + "_ABS_" + toText(static_cast<int>(n)) + ".txt";
}

std::string PooledResults::path(const std::string& name) const {
    return results_ != nullptr ? resumableName(name) : name;
}

// Needs the file of n to be open already. The length grows only after a write the stream accepted,
// though the bytes may still sit in its buffer until flush or handOver.
bool PooledResults::write(Span& span, std::int32_t n, const std::string& text) {
    std::ofstream& file = *span.files[static_cast<std::size_t>(n - 1)];
    file.write(text.data(), static_cast<std::streamsize>(text.size()));
    if (!file) {
        failedFile = fileName(span, n);
        return false;
    }
    // The files are opened in binary mode, so characters and bytes agree and this sum can be
    // compared with the file size in resume.
    span.lengths[static_cast<std::size_t>(n - 1)] += static_cast<std::int64_t>(text.size());
    return true;
}

// A truck count may first turn up in a late replicate, and its file must still number its blocks
// like the others. With earlier replicates of 3 and 2 blocks, the new file starts with fresh
// blocks 1 to 5, and add goes on with block 6.
bool PooledResults::openFile(Span& span, std::int32_t n) {
    const std::string name = fileName(span, n);
    auto file = std::make_unique<std::ofstream>(path(name),
                                                std::ios::out | std::ios::trunc | std::ios::binary);
    if (!file->is_open()) {
        failedFile = name;
        return false;
    }
    // Both entries go in before the first write, which looks them up at n - 1. Files therefore
    // have to be opened in order of n, without gaps.
    span.files.push_back(std::move(file));
    span.lengths.push_back(0);
    std::string text;
    std::int64_t number = 0;
    for (const std::int32_t blocks : span.replicateBlocks) {
        for (std::int32_t b = 0; b < blocks; ++b) {
            text += std::to_string(++number);
            text.push_back('\n');
            text += freshBody_;
        }
        // Written once per earlier replicate, so that the text held in memory stays at one
        // replicate's blocks.
        if (!write(span, n, text)) {
            return false;
        }
        text.clear();
    }
    return true;
}

// Block numbers follow from the order of the calls, so replicates have to come in their own order.
// On a failure it returns at once: files written before the failing one are already longer, while
// the sums of that span are not yet raised.
bool PooledResults::add(const ReplicateResult& replicate) {
    for (std::size_t s = 0; s < spans_.size() && s < replicate.spans.size(); ++s) {
        Span& span = spans_[s];
        const ReplicateSpan& result = replicate.spans[s];
        // Runs before this replicate enters replicateBlocks, so openFile fills in the earlier
        // replicates only and the loop below writes this one's blocks exactly once.
        while (static_cast<std::int32_t>(span.files.size()) < result.maxTrucks) {
            if (!openFile(span, static_cast<std::int32_t>(span.files.size()) + 1)) {
                return false;
            }
        }
        std::string text;
        // Goes over every open file, not just those this replicate has events for, to keep the
        // block count equal in all files of a span. With four files open and bodies for two truck
        // counts, files 3 and 4 get fresh blocks.
        for (std::int32_t n = 1; n <= static_cast<std::int32_t>(span.files.size()); ++n) {
            const std::vector<std::string>* bodies =
                static_cast<std::size_t>(n) <= result.bodies.size()
                    ? &result.bodies[static_cast<std::size_t>(n - 1)]
                    : nullptr;
            text.clear();
            for (std::int32_t b = 0; b < result.blockCount; ++b) {
                // With 5 blocks before, b = 0 is numbered 6.
                text += std::to_string(span.blocksBefore + b + 1);
                text.push_back('\n');
                text += bodies != nullptr ? (*bodies)[static_cast<std::size_t>(b)] : freshBody_;
            }
            if (!write(span, n, text)) {
                return false;
            }
        }
        // Raised only after the files are written, since the numbering above uses the total
        // without this replicate.
        span.replicateBlocks.push_back(result.blockCount);
        span.blocksBefore += result.blockCount;

        // The counts grow to the largest truck count of any replicate.
        const auto trucks = static_cast<std::size_t>(std::max(span.maxTrucks, result.maxTrucks));
        span.maxTrucks = static_cast<std::int32_t>(trucks);
        for (std::size_t i = 0; i < span.counts.size() && i < result.counts.size(); ++i) {
            auto& table = span.counts[i];
            // Growing keeps the sums at their row and column: from 2 to 3 trucks, the old 2 by 2
            // corner stays and the new cells start at zero. Existing rows have to be widened as
            // well as new ones added.
            table.resize(trucks);
            for (auto& row : table) {
                row.resize(trucks, 0);
            }
            for (std::size_t p = 0; p < result.counts[i].size(); ++p) {
                for (std::size_t c = 0; c < result.counts[i][p].size(); ++c) {
                    table[p][c] += result.counts[i][p][c];
                }
            }
        }
    }
    return true;
}

bool PooledResults::writeFrequencies() {
    // The layout of the program's frequencies blocks, with counts in 64 bits: summed over
    // many replicates they may pass the 32 bits of one run's table.
    std::string text;
    for (const Span& span : spans_) {
        text += separatorLine;
        text += "Bridge Length: " + toText(span.length) + "\n";
        text += separatorLine;
        for (std::size_t i = 0; i < span.counts.size(); ++i) {
            text += "Effect " + toText(static_cast<int>(i) + 1) + ":\n";
            text += separatorLine;
            const auto n = static_cast<std::size_t>(span.maxTrucks);
            for (std::size_t r = 0; r < n; ++r) {
                for (std::size_t c = 0; c < n; ++c) {
                    const auto& table = span.counts[i];
                    // A table that was never grown, as when no replicate brought counts for that
                    // effect, prints as zeros. Rows are the truck count of the event before,
                    // columns that of the event following it.
                    text +=
                        std::to_string(r < table.size() && c < table[r].size() ? table[r][c] : 0);
                    text.append(16, ' ');
                }
                text.push_back('\n');
            }
            text += "\n\n";
        }
    }
    const std::string name =
        results_ != nullptr ? results_->place(settings_.frequencyFileName, ResultSet::Order::last)
                            : settings_.frequencyFileName;
    std::ofstream file(name, std::ios::out | std::ios::trunc | std::ios::binary);
    file.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Closed before the check, because buffered bytes are written out here and a full disk may
    // show only now.
    file.close();
    if (file.fail()) {
        failedFile = settings_.frequencyFileName;
        return false;
    }
    return true;
}

// The stream's own buffer has to be emptied first: flushToDisk works on the file by name and
// cannot see bytes still held in the stream.
bool PooledResults::flush() {
    for (Span& span : spans_) {
        for (std::size_t n = 1; n <= span.files.size(); ++n) {
            std::ofstream& file = *span.files[n - 1];
            file.flush();
            const std::string name = fileName(span, static_cast<std::int32_t>(n));
            if (!file || !flushToDisk(path(name))) {
                failedFile = name;
                return false;
            }
        }
    }
    return true;
}

// The span line comes before the length and counts lines of its span, because resume sizes its
// vectors from it.
std::string PooledResults::state() const {
    std::ostringstream out;
    for (std::size_t s = 0; s < spans_.size(); ++s) {
        const Span& span = spans_[s];
        // The blocks of the replicates as runs of equal counts: "count*replicates".
        out << "span " << s << ' ' << span.files.size() << ' ' << span.maxTrucks << ' '
            << span.blocksBefore;
        // Replicates of 3, 3 and 5 blocks are written as 3*2 5*1, which keeps the line short when
        // many replicates have the same number of blocks.
        for (std::size_t r = 0; r < span.replicateBlocks.size();) {
            std::size_t k = r;
            while (k < span.replicateBlocks.size() &&
                   span.replicateBlocks[k] == span.replicateBlocks[r]) {
                ++k;
            }
            out << ' ' << span.replicateBlocks[r] << '*' << k - r;
            r = k;
        }
        out << '\n';
        for (std::size_t n = 0; n < span.lengths.size(); ++n) {
            out << "length " << s << ' ' << n + 1 << ' ' << span.lengths[n] << '\n';
        }
        for (std::size_t i = 0; i < span.counts.size(); ++i) {
            out << "counts " << s << ' ' << i;
            // Written row after row without dimensions; the reader takes those from the maxTrucks
            // of the span line.
            for (const auto& row : span.counts[i]) {
                for (const std::int64_t c : row) {
                    out << ' ' << c;
                }
            }
            out << '\n';
        }
    }
    return out.str();
}

// Works in two passes: the whole text is read and checked first, and only then are files touched.
// It expects an object built from the same spans and effects with no file open yet, since the
// streams are appended to span.files.
bool PooledResults::resume(const std::string& state,
                           const std::function<bool(const std::string&, std::int64_t)>& locate) {
    std::istringstream in(state);
    std::string word;
    while (in >> word) {
        std::size_t s = 0;
        if (!(in >> s) || s >= spans_.size()) {
            return false;
        }
        Span& span = spans_[s];
        if (word == "span") {
            std::size_t files = 0;
            // The ranges are checked before these numbers size any vector.
            if (!(in >> files >> span.maxTrucks >> span.blocksBefore) || files > 100000 ||
                span.maxTrucks < 0 || span.maxTrucks > 100000) {
                return false;
            }
            // A length of -1 means that no length line has been read yet; a file left at that
            // value makes the second pass fail.
            span.lengths.assign(files, -1);
            span.replicateBlocks.clear();
            // The runs vary in number, so the rest of the line is parsed by itself; reading on
            // from the main stream would run into the keyword of the next line.
            std::string rest;
            std::getline(in, rest);
            std::istringstream runs(rest);
            std::int64_t blocks = 0;
            for (std::string run; runs >> run;) {
                std::int32_t count = 0;
                std::size_t times = 0;
                // For 3*2, count is 3 and times is 2: two entries of 3 go in and blocks rises by
                // 6.
                if (std::sscanf(run.c_str(), "%d*%zu", &count, &times) != 2 || times > 10000000) {
                    return false;
                }
                span.replicateBlocks.insert(span.replicateBlocks.end(), times, count);
                blocks += static_cast<std::int64_t>(count) * static_cast<std::int64_t>(times);
            }
            // The runs must add up to the total stored beside them, or later block numbers would
            // not continue those in the files.
            if (blocks != span.blocksBefore) {
                return false;
            }
            const auto n = static_cast<std::size_t>(span.maxTrucks);
            for (auto& table : span.counts) {
                table.assign(n, std::vector<std::int64_t>(n, 0));
            }
        } else if (word == "length") {
            std::size_t n = 0;
            std::int64_t length = -1;
            if (!(in >> n >> length) || n < 1 || n > span.lengths.size() || length < 0) {
                return false;
            }
            span.lengths[n - 1] = length;
        } else if (word == "counts") {
            std::size_t i = 0;
            if (!(in >> i) || i >= span.counts.size()) {
                return false;
            }
            // The table's size, set by the span line, decides how many numbers are read: 9 for a
            // largest truck count of 3.
            for (auto& row : span.counts[i]) {
                for (std::int64_t& c : row) {
                    if (!(in >> c)) {
                        return false;
                    }
                }
            }
        } else {
            return false;
        }
    }
    // Each file cut back to what it held at the state, and written on from there.
    for (Span& span : spans_) {
        for (std::size_t n = 1; n <= span.lengths.size(); ++n) {
            const std::string name = path(fileName(span, static_cast<std::int32_t>(n)));
            const std::int64_t length = span.lengths[n - 1];
            std::error_code error;
            // locate runs before the size is asked for, since it may be what puts the file there;
            // it is not called for a file without a length.
            const bool found =
                length >= 0 && locate(fileName(span, static_cast<std::int32_t>(n)), length);
            const auto size = std::filesystem::file_size(name, error);
            // A longer file is fine, a shorter one is not: with a stored length of 500, a file of
            // 620 bytes loses the last 120, written after the state, while one of 480 lacks
            // results that cannot be restored.
            if (!found || error || static_cast<std::int64_t>(size) < length) {
                failedFile = fileName(span, static_cast<std::int32_t>(n));
                return false;
            }
            // Cut first, then opened for appending, so that the next write lands right at the
            // stored length. Opening with trunc as openFile does would lose the earlier blocks.
            std::filesystem::resize_file(name, static_cast<std::uintmax_t>(length), error);
            auto file = std::make_unique<std::ofstream>(
                name, std::ios::out | std::ios::app | std::ios::binary);
            if (error || !file->is_open()) {
                failedFile = fileName(span, static_cast<std::int32_t>(n));
                return false;
            }
            span.files.push_back(std::move(file));
        }
    }
    return true;
}

std::vector<std::string> PooledResults::fileNames() const {
    std::vector<std::string> names;
    for (const Span& span : spans_) {
        for (std::size_t n = 1; n <= span.lengths.size(); ++n) {
            names.push_back(fileName(span, static_cast<std::int32_t>(n)));
        }
    }
    return names;
}

// Stops at the first failure, with the files before it already handed over.
bool PooledResults::handOver() {
    for (Span& span : spans_) {
        for (std::size_t n = 1; n <= span.files.size(); ++n) {
            std::ofstream& file = *span.files[n - 1];
            // Closing writes out what is still buffered, so the check comes after it and before
            // the file gets its final name.
            file.close();
            const std::string name = fileName(span, static_cast<std::int32_t>(n));
            if (file.fail()) {
                failedFile = name;
                return false;
            }
            if (results_ == nullptr) {
                continue;
            }
            // The resumable file stays, linked to the set's name, until the set has moved them
            // all into place: a run stopped before that is resumed from it.
            const std::string target = results_->place(name);
            // An old file at the target is removed first, because a link cannot be made over an
            // existing name. The rename is tried only if linking fails, and then the resumable
            // name is gone.
            bool moved = false;
            if (target != name) {
                ::unlink(target.c_str());
                moved = ::link(path(name).c_str(), target.c_str()) == 0 ||
                        std::rename(path(name).c_str(), target.c_str()) == 0;
            } else {
                // A name the set writes in place (a link, a device): the bytes go through it.
                std::ifstream from(path(name), std::ios::binary);
                std::ofstream to(name, std::ios::out | std::ios::trunc | std::ios::binary);
                to << from.rdbuf();
                to.close();
                moved = !to.fail();
            }
            if (!moved) {
                failedFile = name;
                return false;
            }
        }
    }
    return true;
}

// Meant for runs with a result set: without one, path gives the final name itself. Results of the
// removals are ignored, as a name may already have gone with a rename in handOver.
void PooledResults::removeResumable() const {
    for (const std::string& name : fileNames()) {
        std::remove(path(name).c_str());
    }
}
