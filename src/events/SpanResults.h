#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "events/EventTable.h"
#include "events/LoadingEvent.h"
#include "events/StoredColumn.h"
#include "platform/FailedOutputs.h"

class Cores;
class ResultSet;

/// The results of one span's analysis: the event store, the occurrence counts and the
/// block-maximum events, with the span's failed result files. Owned by that span's analysis,
/// filled by its simulation and handed to the writers.
class SpanResults {
public:
    SpanResults() = default;
    SpanResults(const SpanResults&) = delete;
    SpanResults& operator=(const SpanResults&) = delete;
    virtual ~SpanResults() = default;

    /// Notes a result file that could not be opened or fully written (see FailedOutputs).
    void reportOutputFailure(const std::string& fileName) { failedOutputs.report(fileName); }
    /// The name to open for writing the result file fileName: its temporary name in the run's
    /// result set, or fileName itself without one.
    std::string resultPath(const std::string& fileName) const;
    /// Tells the run's result set that more of the file has been written (see
    /// ResultSet::written).
    void resultWritten(const std::string& fileName) const;
    /// Tells the run's result set that the file is complete.
    void resultFinished(const std::string& fileName) const;
    /// The run's result files (see ResultSet); none in a test of the writers alone.
    ResultSet* resultSet = nullptr;

    /// Appends a copy of the event to the store.
    void addEvent(const LoadingEvent& event);
    /// Extends blockMaximumEvents to m truck counts; new rows hold fresh events numbered by block.
    void prepareBlockMaxima(std::int32_t m);
    /// Makes block index b addressable in every row of blockMaximumEvents (fresh events).
    void extendBlocks(std::int32_t b);
    /// Returns the event store to its start-up state.
    void clearEvents();
    /// Writes the all-events files of the span, one per load effect, on up to threads threads
    /// (each holding one of the cores, when given). True when every file was created, written
    /// and closed; a file that fails is reported and skipped.
    bool writeAllEvents(double spanLength, int threads = 1, Cores* cores = nullptr);

    /// The shape of the records: load effects per event, blocks of the traffic period, and
    /// whether the store keeps whole copies of the events (the reference loop) or only what
    /// the all-events files need.
    int loadEffectCount = 3;
    int blockCount = 0;
    bool keepWholeEvents = false;
    /// The most events the span can have, the trucks its loop takes (0 when not known): every
    /// truck belongs to one event, so at most eventsAtMost / t records hold t trucks, and each
    /// column of the store gets that room when it is made instead of growing into it.
    std::size_t eventsAtMost = 0;

    /// What the result files are named by, before "_ABS_n.txt" and "_All_i.txt", and the
    /// heading line of the frequencies block: empty, "Span_" and "Bridge Length: " with the
    /// span length the writers are given.
    std::string fileStem;
    std::string frequencyHeading;
    /// The stem of the files of a span of the given length.
    std::string stemFor(double spanLength) const;

    EventTable<std::int32_t> eventCounts;
    EventTable<LoadingEvent> blockMaximumEvents;
    std::vector<LoadingEvent> events;
    std::int32_t storedEventCount = 0;
    std::int32_t maxTrucks = 0;
    std::int32_t previousTruckCount = 1;

    /// What the all-events file of one load effect reads of the stored events: the values of
    /// its records in closing order as the file shows them, one column per truck count
    /// (column t - 1 holds those with t trucks), and the numbers of the events whose record has
    /// no trucks.
    struct StoredEffect {
        /// Stores the record of event number with the given value and truck count; a column
        /// made for it gets room for eventsAtMost / its truck count values.
        void add(std::int32_t number, double value, std::int32_t truckCount,
                 std::size_t eventsAtMost) {
            if (truckCount >= 1 && static_cast<std::size_t>(truckCount) <= columns.size()) {
                columns[static_cast<std::size_t>(truckCount) - 1].push(value);
                return;
            }
            addGrowing(number, value, truckCount, eventsAtMost);
        }
        /// add where the column is missing, or the record has no trucks.
        void addGrowing(std::int32_t number, double value, std::int32_t truckCount,
                        std::size_t eventsAtMost);

        std::vector<StoredColumn> columns;
        std::vector<std::int32_t> eventsWithoutTrucks;
    };
    /// The stored events without their truck copies, one entry per load effect: each file
    /// reads its own values in the order it writes them.
    std::vector<StoredEffect> storedEffects;

    /// Axle-effect contributions the span's loop stands for (axles on the list x effects x
    /// steps computed), the same count for both loops.
    std::int64_t axleEffectEvaluations = 0;
    /// Segments merged by the span's loop when it shared its work among threads.
    std::int64_t segmentCount = 0;
    /// Result files of the span that failed.
    FailedOutputs failedOutputs;
};
