#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "events/EventTable.h"
#include "events/LoadingEvent.h"
#include "platform/Cores.h"
#include "traffic/Vehicle.h"

class SegmentService;

/// The global data of one run: the settings, the traffic, the time-history stream and the
/// event store. The program holds exactly one instance for its whole run; tests make their own.
class AnalysisData {
public:
    AnalysisData() = default;
    AnalysisData(const AnalysisData&) = delete;
    AnalysisData& operator=(const AnalysisData&) = delete;
    virtual ~AnalysisData() = default;

    /// The leading integer of the first 14 characters of text: white space, an optional sign,
    /// decimal digits; 0 when there is none. Values beyond the int range saturate.
    static int parseInt(std::string text);
    /// The leading decimal number of the first 14 characters of text: white space, an optional
    /// sign, digits with at most one decimal point, an optional exponent; 0 when there is none.
    /// A magnitude beyond the double range reads as infinity.
    static double parseDouble(std::string text);
    /// The number as an output stream writes it by default ('20', '12.5', '12.3457').
    static std::string toText(double value);
    static std::string toText(int value);

    void addSpanLength(double length) { spanLengths.push_back(length); }

    /// Takes over the settings and the traffic of another run's data (not its streams, event
    /// store or reports), for a span analysed on its own.
    void copyInputs(const AnalysisData& from);

    /// Sets periodStart, periodEnd, dayCount and blockCount from the first and last kept truck.
    /// Without trucks every one of them is 0.
    void computeTrafficPeriod();

    /// Notes a result file that could not be opened or fully written: one line on the standard
    /// error naming it, the first time. The run goes on and ends with exit status 1.
    void reportOutputFailure(const std::string& fileName);

    /// Appends a copy of the event to the store.
    void addEvent(const LoadingEvent& event);
    /// Extends blockMaximumEvents to m truck counts; new rows hold fresh events numbered by block.
    void prepareBlockMaxima(std::int32_t m);
    /// Makes block index b addressable in every row of blockMaximumEvents (fresh events).
    void extendBlocks(std::int32_t b);
    /// Returns the event store to its start-up state.
    void clearEvents();
    /// Writes the all-events files of the span, one per load effect. True when every file was
    /// created, written and closed; a file that fails is skipped without a message.
    bool writeAllEvents(double spanLength);

    int minimumGrossWeight = 35;
    double constantSpeed = 85.0;
    bool useConstantSpeed = true;
    bool skipIdleTime = false;
    std::ofstream timeHistoryFile;
    bool writeTimeHistory = false;
    int blockCount = 0;
    int blockSize = 0;
    int monthsPerYear = 10;
    int daysPerMonth = 25;
    std::vector<int> lane1Trucks;
    std::vector<int> lane2Trucks;
    std::int32_t maxTrucks = 0;
    std::string frequencyFileName = "EvProb.txt";
    std::int32_t previousTruckCount = 1;
    int dayCount = 0;
    double periodEnd = 0.0;
    double periodStart = 0.0;
    int spanCount = 0;
    std::string trafficFileName;
    bool storeAllEvents = false;
    std::vector<Vehicle> vehicles;
    int vehicleCount = 0;
    int directionCount = 0;
    int loadEffectCount = 3;
    double timeStep = 0.0;
    EventTable<std::int32_t> eventCounts;
    EventTable<LoadingEvent> blockMaximumEvents;
    std::vector<LoadingEvent> events;
    std::vector<double> spanLengths;
    std::int32_t storedEventCount = 0;

    /// True once "TimeHistory.txt" has been created in this run; later spans append to it.
    bool timeHistoryStarted = false;

    /// When set, the frequencies block of a span is appended here instead of to the file; the
    /// driver appends it to the file in span order.
    std::string* frequencyBuffer = nullptr;

    /// Threads that may work on one span (1: all on the calling thread).
    int simulationThreads = 1;
    /// The cores shared by every thread of the run when it has more than one; the thread that
    /// analyses a span holds one of them throughout.
    Cores* cores = nullptr;
    /// Computes segments of a span's loop in other processes, when the run has them.
    SegmentService* segmentService = nullptr;
    /// Steps on the span after which a span's loop is cut into a new segment, at the next point
    /// where the span is empty, when several threads share the span's work.
    std::int64_t segmentSteps = std::int64_t{1} << 16;
    /// Segments merged so far by the loops that shared their work among threads.
    std::int64_t segmentCount = 0;

    /// Result files reported by reportOutputFailure, in the order they failed.
    std::vector<std::string> failedOutputs;

    /// Runs the step-by-step loop and keeps whole copies of the stored events. Off, the
    /// batched loop runs and the store keeps only what the all-events files need; the results
    /// are the same.
    bool referenceSimulation = false;
    /// What the all-events file of one load effect reads of the stored events: the values of
    /// its records in closing order, one column per truck count (column t - 1 holds those with
    /// t trucks), and the numbers of the events whose record has no trucks.
    struct StoredEffect {
        /// Stores the record of event number with the given value and truck count.
        void add(std::int32_t number, double value, std::int32_t truckCount) {
            // Mostly a column that has room for it.
            if (truckCount >= 1 && static_cast<std::size_t>(truckCount) <= columns.size()) {
                std::vector<double>& column = columns[static_cast<std::size_t>(truckCount) - 1];
                if (column.size() < column.capacity()) {
                    column.push_back(value);
                    return;
                }
            }
            addGrowing(number, value, truckCount);
        }
        /// add where the column is full or missing, or the record has no trucks.
        void addGrowing(std::int32_t number, double value, std::int32_t truckCount);

        std::vector<std::vector<double>> columns;
        std::vector<std::int32_t> eventsWithoutTrucks;
    };
    /// The stored events without their truck copies, one entry per load effect: each file
    /// reads its own values in the order it writes them.
    std::vector<StoredEffect> storedEffects;
    /// Axle-effect contributions the run stands for (axles on the list x effects x steps
    /// computed), the same count for both loops; reported with --count-evaluations.
    std::int64_t axleEffectEvaluations = 0;
};
