#pragma once

#include <cstdint>
#include <vector>

#include "simulation/EffectBatch.h"

#include "events/LoadingEvent.h"
#include "events/SpanResults.h"
#include "fatigue/SpanFatigue.h"
#include "influence/InfluenceLine.h"
#include "settings/RunSettings.h"
#include "simulation/AxleLoad.h"
#include "simulation/BridgeLoading.h"
#include "simulation/RunOptions.h"
#include "simulation/SpanSegments.h"
#include "simulation/TimeHistory.h"
#include "traffic/Traffic.h"
#include "traffic/Vehicle.h"

class SegmentQueue;

/// What the simulation of one span reads: the run's settings, traffic and options, shared
/// read-only with every other span and thread, and the span's own entry and exit times; with
/// the run's time history file, written when the settings ask for it.
struct SpanInputs {
    const RunSettings& settings;
    const Traffic& traffic;
    const SpanTimes& times;
    const RunOptions& options;
    TimeHistory* timeHistory = nullptr;
    /// For a bridge of the user's instead of a built-in span: its lanes and load effects, and
    /// its traffic (both must outlive the simulation).
    const Bridge* bridge = nullptr;
    const BridgeTraffic* bridgeTraffic = nullptr;
    /// The rainflow count of every load effect's history, when the run counts fatigue: fed at
    /// every step, which makes the loop compute every step's effects.
    SpanFatigue* fatigue = nullptr;
};

/// The loading simulation of one span: drives the traffic across it in fixed time steps,
/// sums the load effects of the trucks on it, and closes a loading event whenever the set of
/// trucks on the span changes. Its events, counts and block maxima go to the span's results.
class BridgeSimulation {
public:
    /// The simulation of a span of the given length; the results take the shape of the
    /// inputs' records (load effects, blocks, whole events for the reference loop).
    BridgeSimulation(const SpanInputs& inputs, SpanResults& results, double spanLength);
    BridgeSimulation(const BridgeSimulation&) = delete;
    BridgeSimulation& operator=(const BridgeSimulation&) = delete;
    virtual ~BridgeSimulation() = default;

    /// The time loop from the first entry to beyond the last exit.
    void run();

    /// Makes into a copy of the truck to enter next from the lane lists (merged by entry
    /// time), with its times on this span, advancing a cursor.
    void nextTruck(int& c1, int& c2, Vehicle& into) const;
    /// True when the truck is on the span at time t (both bounds inclusive).
    static bool isOnSpan(const Vehicle& truck, double t) {
        return truck.entryTime <= t && t <= truck.exitTime;
    }
    /// The truck with the smallest exit time; the earlier listed one on a tie. List not empty.
    static const Vehicle& firstToLeave(const std::vector<Vehicle>& trucks);
    /// Writes the progress percentage when it has reached nextPercent; returns the new counter.
    static std::int64_t reportProgress(double t, double endTime, std::int64_t nextPercent);

    /// The axle loads of the trucks, in list order and front axle first.
    std::vector<AxleLoad> buildAxleLoads(const std::vector<Vehicle>& trucks) const;
    /// The same, into an existing list whose storage is reused.
    void buildAxleLoads(const std::vector<Vehicle>& trucks, std::vector<AxleLoad>& loads) const;
    /// Moves every axle to currentTime and adds its contributions into stepEffects.
    void sumEffects(std::vector<double>& stepEffects, std::vector<AxleLoad>& axleLoads) const;
    /// Folds the step's effects into the current event's maxima (ties go to the later step).
    void updateEventMaxima(const std::vector<double>& stepEffects,
                           const std::vector<AxleLoad>& axleLoads);
    /// Ends the current event: store, counts and block maxima; opens the next event.
    void closeEvent();
    /// Offers the closing event to the block maxima of its truck count and time block.
    void updateBlockMaxima(int truckCount);
    /// Time history output: 1 heading, 2 time and truck count, 3 effects, 4 line end.
    void recordTimeHistory(int stage, const std::vector<double>& stepEffects);
    /// After a span: a time history that could not be opened or written is reported.
    void finishTimeHistory();
    /// Computes one segment of the loop on this object, whose own events and trucks are reset
    /// first; the span's events and files are not touched.
    void runSegment(Segment& segment);

    int onSpanCount = 0;
    std::vector<Vehicle> trucksOnSpan;
    LoadingEvent currentEvent;
    double currentTime = 0.0;
    InfluenceLine influenceLine;
    double timeStep;
    double spanLength;
    int eventCount = 0;
    int list1Size;
    int list2Size;
    int effectCount;
    int listCount;

private:
    enum class LoopMode { stepwise, direct, plan, segment };

    /// Marks the simulations that compute segments of another one's loop: they leave the
    /// span's results, which that one owns, as they are.
    struct SegmentHelper {};
    BridgeSimulation(const SpanInputs& inputs, SpanResults& results, double spanLength,
                     SegmentHelper);

    /// The time loop. Batched (direct, and in segments), it gathers the steps of each unchanged
    /// set of trucks and computes their effects together, with results identical to the
    /// step-by-step loop.
    template <LoopMode mode>
    void runLoop(Segment* segment = nullptr, SegmentQueue* queue = nullptr);
    /// The loop with its work shared among threads: this thread plans the segments, shows the
    /// progress and merges the segments' events in order; the others compute segments.
    void runSegments();
    /// Merges the segments computed so far in order (wait: all of them, helping compute).
    void mergeReady(SegmentQueue& queue, bool wait);
    /// Closes the events of one segment, as the loop would have closed them.
    void mergeSegment(const Segment& segment);
    /// Makes event e of a segment the current event, its trucks those of eventTrucks_.
    void loadEvent(const Segment& segment, std::size_t e);
    /// Closes the event left open by the segments merged so far, at time t.
    void closePending(double t);

    /// The event maxima whose step the batch left unlocated (EffectBatch::peak): their values
    /// are known, their times and positions are found when a record is taken or before the
    /// batch's rows are overwritten.
    struct UnlocatedPeaks {
        const EffectBatch* batch = nullptr;
        std::vector<char> effects;  // per effect: its time and position are still to be found
        bool any = false;
        AxleLoad firstAxle{0, 0.0, 0.0, 0.0, 0.0, 1};  // of the batch the peaks belong to
        bool hasAxle = false;
        double firstTime = 0.0;  // the times of that batch's first and last steps
        double lastTime = 0.0;
    };
    /// Finds the time and position of effect k of the current event, if they are unlocated.
    void locatePeak(int k);
    /// The same for every effect.
    void locatePeaks();
    /// The time block of the current event: that of its governing effect's time.
    std::int64_t eventBlock();

    /// The entry and exit times of truck c of a lane list.
    const SpanTime& timesAt(const std::vector<int>& list, int c) const {
        return in_.times[static_cast<std::size_t>(list[static_cast<std::size_t>(c)])];
    }

    SpanInputs in_;
    SpanResults& results_;
    /// Trucks of the event being accumulated, when the batched loop keeps the maxima without
    /// their truck copies; updateBlockMaxima takes the trucks from here.
    const std::vector<Vehicle>* eventTrucks_ = nullptr;
    /// The batched loop's unlocated maxima, while it runs.
    UnlocatedPeaks* unlocated_ = nullptr;
    /// The lane lists driven; with lane 1 empty, lane 2 is driven as the only list.
    const std::vector<int>* list1_;
    const std::vector<int>* list2_;
    /// The merge's event left open by the last segment merged: its records and trucks.
    std::vector<ClosedEffect> pendingEffects_;
    std::vector<Vehicle> pendingTrucks_;
    bool hasPending_ = false;
    std::vector<Vehicle> mergeTrucks_;
    /// Room reserved for the results of the next segment this object computes.
    std::size_t segmentTrucksHint_ = 0;
    std::size_t segmentEffectsHint_ = 0;
};
