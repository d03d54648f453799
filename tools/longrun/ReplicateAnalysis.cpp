/*
 * Takes one replicate from generated trucks to the block texts and counts of each span, and packs
 * such a result into bytes and back. The trucks pass through their text record and the reading
 * rules into one traffic, which gets its period and lanes before any span is simulated on it, in
 * turn or on a thread per span. The encoded form has no field tags, so encodeReplicate and
 * decodeReplicate must visit the same fields, with the same widths, in the same order.
 */
#include "longrun/ReplicateAnalysis.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <optional>
#include <sstream>
#include <string_view>
#include <system_error>
#include <thread>

#include "app/AnalysisData.h"
#include "app/SpanAnalysis.h"
#include "platform/Console.h"
#include "platform/Cores.h"
#include "traffic/TrafficReader.h"

namespace {

/// The span's block maxima and counts, taken from the analysis' results.
ReplicateSpan takeSpan(SpanResults& results, int eventCount) {
    ReplicateSpan span;
    span.eventCount = eventCount;
    span.maxTrucks = results.maxTrucks;
    span.blockCount = results.blockMaximumEvents.size2;
    // Without events the bodies stay empty while blockCount is still passed on, and
    // PooledResults::add then writes that many fresh blocks.
    if (eventCount > 0) {
        for (std::int32_t n = 1; n <= results.maxTrucks; ++n) {
            std::vector<std::string>& blocks = span.bodies.emplace_back();
            for (std::int32_t b = 0; b < span.blockCount; ++b) {
                // Row n - 1 of the table holds the events of n trucks, matching the index of
                // bodies.
                LoadingEvent& cell = results.blockMaximumEvents.cell(n - 1, b, 0);
                std::string& text = blocks.emplace_back();
                for (std::int32_t i = 0; i < cell.effectCount; ++i) {
                    cell.formatEffectMaximum(i, text, true);
                }
            }
        }
    }
    const auto n = static_cast<std::size_t>(results.maxTrucks);
    span.counts.assign(static_cast<std::size_t>(results.loadEffectCount),
                       std::vector<std::vector<std::int64_t>>(n, std::vector<std::int64_t>(n)));
    for (std::size_t i = 0; i < span.counts.size(); ++i) {
        for (std::size_t p = 0; p < n; ++p) {
            for (std::size_t c = 0; c < n; ++c) {
                // A combination the table has no entry for counts as zero. The 32-bit counts are
                // widened here, ready for summing over replicates.
                const std::int32_t* count = results.eventCounts.find(static_cast<std::int32_t>(i),
                                                                     static_cast<std::int32_t>(p),
                                                                     static_cast<std::int32_t>(c));
                span.counts[i][p][c] = count != nullptr ? *count : 0;
            }
        }
    }
    return span;
}

}  // namespace

// The replicate number and the seconds are left at zero here. An exception from a span reaches the
// caller, but with cores only after all spans have ended.
ReplicateResult analyseReplicate(const RunSettings& settings, const TrafficSource& traffic,
                                 std::size_t expectedTrucks, Cores* cores) {
    ReplicateResult result;
    AnalysisData data;
    data.settings = settings;
    // Held in an optional so that it can be given back before the spans start; kept longer, it
    // would occupy a core while this thread only waits for them.
    std::optional<CoreToken> generating(std::in_place, cores);
    data.traffic.vehicles.reserve(expectedTrucks);
    int droppedForSpeed = 0;
    std::string line;
    traffic([&](const Vehicle& generated) {
        // Counted before the reading rules, so the difference from trucksKept is the number of
        // trucks they dropped.
        ++result.trucksGenerated;
        line.clear();
        // Written as a record and parsed again instead of being copied, so that the truck has the
        // values a traffic file would give it, including any rounding of the text.
        generated.appendRecord(line);
        Vehicle truck;
        if (readTrafficLine(line, settings, truck, droppedForSpeed)) {
            data.traffic.vehicles.push_back(truck);
        }
    });
    Traffic& t = data.traffic;
    t.vehicleCount = static_cast<int>(t.vehicles.size());
    result.trucksKept = t.vehicleCount;
    // Only directions 1 and 2 are counted; a truck with another value is in neither number handed
    // to assignLanes.
    int direction1 = 0;
    int direction2 = 0;
    for (const Vehicle& v : t.vehicles) {
        direction1 += v.direction == 1 ? 1 : 0;
        direction2 += v.direction == 2 ? 1 : 0;
    }
    t.computeTrafficPeriod(settings.blockSize);
    assignLanes(t, direction1, direction2);
    generating.reset();

    const int spans = std::min(settings.spanCount, static_cast<int>(settings.spanLengths.size()));
    result.spans.resize(static_cast<std::size_t>(spans));
    // With no truck in a lane the spans are returned in place but empty, with zero blocks, so the
    // pooled files gain nothing and the span indices still match.
    if (t.lane1Trucks.empty() && t.lane2Trucks.empty()) {
        return result;
    }
    // Each call fills only its own element of result.spans, which was sized beforehand, so spans
    // on different threads need no lock to store their results.
    const auto analyse = [&](int s) {
        // The loop's progress goes nowhere: the run reports whole replicates.
        std::ostringstream discarded;
        setThreadConsole(&discarded, &discarded);
        SpanAnalysis span(data, data.options, settings.spanLengths[static_cast<std::size_t>(s)]);
        const int events = span.simulate(nullptr);
        result.spans[static_cast<std::size_t>(s)] = takeSpan(span.results, events);
        setThreadConsole(nullptr, nullptr);
    };
    if (cores == nullptr) {
        for (int s = 0; s < spans; ++s) {
            analyse(s);
        }
        return result;
    }
    // The spans side by side, each on a core of the run while it computes, so that the last
    // replicates of a run share the cores the others have left.
    std::vector<std::exception_ptr> failures(static_cast<std::size_t>(spans));
    {
        // A jthread joins when destroyed, so leaving this scope waits for every span. Only after
        // that are failures and result.spans complete to read.
        std::vector<std::jthread> threads;
        for (int s = 0; s < spans; ++s) {
            // The index is captured by value because the loop changes it while the threads run;
            // the other captures are references to locals that outlive the joined threads.
            const auto job = [&, s] {
                // An exception leaving a thread's function would end the whole program, so it is
                // kept in the span's own slot.
                try {
                    const CoreToken token(cores);
                    analyse(s);
                } catch (...) {
                    failures[static_cast<std::size_t>(s)] = std::current_exception();
                }
            };
            try {
                // The thread gets a copy of the job, so the original can still be called below if
                // no thread could be started.
                threads.emplace_back(job);
            } catch (const std::system_error&) {
                job();  // without another thread the span is analysed here
            }
        }
    }
    // With several failures, the one of the lowest span index is thrown on and the others are
    // dropped.
    for (const std::exception_ptr& failure : failures) {
        if (failure) {
            std::rethrow_exception(failure);
        }
    }
    return result;
}

namespace {

/// Appends fixed-size values and counted strings in the machine's byte order: the ranks of a
/// run are processes of one build.
class ByteWriter {
public:
    // Callers name the type, which fixes the width in the message whatever the field's own type
    // is. Only types that may be copied byte by byte fit here.
    template <typename T>
    void put(T value) {
        bytes.append(reinterpret_cast<const char*>(&value), sizeof value);
    }
    // The length goes first as eight bytes: a text of 3 characters takes 11.
    void putText(const std::string& text) {
        put<std::uint64_t>(text.size());
        bytes += text;
    }
    std::string bytes;
};

/// Reads what a ByteWriter wrote; every read past the end fails and leaves ok false.
class ByteReader {
public:
    // Holds a view, not a copy, so the bytes must outlive the reader.
    explicit ByteReader(std::string_view bytes) : bytes_(bytes) {}
    template <typename T>
    T get() {
        // Too few bytes give a zero value and leave the position where it was. As ok is not set
        // back to true, one check after several reads is enough.
        T value{};
        if (bytes_.size() < sizeof value) {
            ok = false;
            return value;
        }
        std::memcpy(&value, bytes_.data(), sizeof value);
        bytes_.remove_prefix(sizeof value);
        return value;
    }
    std::string getText() {
        const auto size = get<std::uint64_t>();
        if (!ok || bytes_.size() < size) {
            ok = false;
            return {};
        }
        std::string text(bytes_.substr(0, size));
        bytes_.remove_prefix(size);
        return text;
    }
    /// A count of items that each take at least one byte, so that a bad count cannot ask for
    /// more memory than the message holds.
    std::size_t getCount() {
        // With 40 bytes left, a count of 1000 is refused before anything is built from it.
        const auto count = get<std::uint64_t>();
        if (count > bytes_.size()) {
            ok = false;
            return 0;
        }
        return count;
    }
    bool atEnd() const { return bytes_.empty(); }
    bool ok = true;

private:
    std::string_view bytes_;
};

}  // namespace

// Every list is preceded by its size, at each level of nesting. A result without spans takes 36
// bytes where a double has eight: 4 for the replicate and 8 for each of the other four values.
std::string encodeReplicate(const ReplicateResult& result) {
    ByteWriter out;
    out.put<std::int32_t>(result.replicate);
    out.put<std::int64_t>(result.trucksGenerated);
    out.put<std::int64_t>(result.trucksKept);
    out.put<double>(result.seconds);
    out.put<std::uint64_t>(result.spans.size());
    for (const ReplicateSpan& span : result.spans) {
        out.put<std::int32_t>(span.blockCount);
        out.put<std::int64_t>(span.eventCount);
        out.put<std::int32_t>(span.maxTrucks);
        out.put<std::uint64_t>(span.bodies.size());
        for (const auto& blocks : span.bodies) {
            out.put<std::uint64_t>(blocks.size());
            for (const std::string& body : blocks) {
                out.putText(body);
            }
        }
        out.put<std::uint64_t>(span.counts.size());
        for (const auto& effect : span.counts) {
            out.put<std::uint64_t>(effect.size());
            for (const auto& row : effect) {
                out.put<std::uint64_t>(row.size());
                for (const std::int64_t count : row) {
                    out.put<std::int64_t>(count);
                }
            }
        }
    }
    // The move is needed to avoid a copy, since a member of a local object is not moved on return
    // by itself.
    return std::move(out.bytes);
}

// When it returns false, result may be partly filled and is not to be used.
bool decodeReplicate(std::string_view bytes, ReplicateResult& result) {
    ByteReader in(bytes);
    result = ReplicateResult();
    result.replicate = in.get<std::int32_t>();
    result.trucksGenerated = in.get<std::int64_t>();
    result.trucksKept = in.get<std::int64_t>();
    result.seconds = in.get<double>();
    // The count is read once, and testing ok on each pass ends the loops at all levels after the
    // first failed read.
    for (std::size_t s = in.getCount(); in.ok && s > 0; --s) {
        ReplicateSpan& span = result.spans.emplace_back();
        span.blockCount = in.get<std::int32_t>();
        span.eventCount = in.get<std::int64_t>();
        span.maxTrucks = in.get<std::int32_t>();
        for (std::size_t n = in.getCount(); in.ok && n > 0; --n) {
            auto& blocks = span.bodies.emplace_back();
            for (std::size_t b = in.getCount(); in.ok && b > 0; --b) {
                blocks.push_back(in.getText());
            }
        }
        for (std::size_t i = in.getCount(); in.ok && i > 0; --i) {
            auto& effect = span.counts.emplace_back();
            for (std::size_t p = in.getCount(); in.ok && p > 0; --p) {
                auto& row = effect.emplace_back();
                for (std::size_t c = in.getCount(); in.ok && c > 0; --c) {
                    row.push_back(in.get<std::int64_t>());
                }
            }
        }
        // Every truck count has a block record per block.
        if (span.bodies.size() > static_cast<std::size_t>(std::max(0, span.maxTrucks))) {
            in.ok = false;
        }
        // add in PooledResults reads blockCount texts from each of these lists without checking
        // their size, so a mismatch has to be refused here. Fewer lists than maxTrucks are
        // accepted, as an eventless span has none.
        for (const auto& blocks : span.bodies) {
            in.ok = in.ok && blocks.size() == static_cast<std::size_t>(span.blockCount);
        }
    }
    // Bytes left over also mean failure: a message with a longer layout could otherwise pass as a
    // valid one.
    return in.ok && in.atEnd();
}
