/*
 * Runs the analysis of one span or one of the user's bridges, from placing the trucks in time to
 * writing the result files. The run method calls simulate, which fills results and, when fatigue
 * is counted, fatigue_; the writers then read both, so they can only come after it. A null bridge_
 * means a built-in span, and that test picks the traffic routing, the number of load effects and
 * the headings. The run's data and options are held by reference and must outlive the object.
 */
#include "app/SpanAnalysis.h"

#include <memory>
#include <ostream>
#include <string_view>

#include "blockmaxima/BlockMaxima.h"
#include "fatigue/FatigueFile.h"
#include "fatigue/SpanFatigue.h"
#include "influence/EffectNames.h"
#include "platform/Console.h"
#include "platform/Interrupt.h"
#include "simulation/BridgeSimulation.h"
#include "text/NumberText.h"

namespace {

void line(std::string_view text) {
    console() << text << std::endl;
}

}  // namespace

SpanAnalysis::SpanAnalysis(const AnalysisData& run, const RunOptions& options, double spanLength,
                           std::string* frequencyBuffer)
    : run_(run), options_(options), spanLength_(spanLength), frequencyBuffer_(frequencyBuffer) {}

SpanAnalysis::SpanAnalysis(const AnalysisData& run, const RunOptions& options, const Bridge& bridge)
    : run_(run),
      options_(options),
      spanLength_(bridge.length),
      frequencyBuffer_(nullptr),
      bridge_(&bridge) {
    // The name goes into the file stem and the heading unchanged, so a bridge named North gives
    // Bridge_North and "Bridge: North".
    results.fileStem = "Bridge_" + bridge.name;
    results.frequencyHeading = "Bridge: " + bridge.name;
}

bool SpanAnalysis::run(TimeHistory* timeHistory) {
    const RunSettings& settings = run_.settings;
    // Set before simulate, because the simulation is handed this same results object.
    results.resultSet = options_.resultSet;
    if (interruptRequested()) {
        return true;
    }
    const int eventCount = simulate(timeHistory);
    // A run asked to stop writes nothing more; the driver ends it.
    if (interruptRequested()) {
        return true;
    }
    console() << "Loading analysis completed - " << eventCount << " events found." << std::endl;
    line("");
    if (settings.storeAllEvents) {
        line("Writing all loading events...");
        results.writeAllEvents(spanLength_, options_.simulationThreads, options_.cores);
    }
    BlockMaxima blockMaxima(results, spanLength_, settings.frequencyFileName, frequencyBuffer_);
    line("Writing event occurance frequencies...");
    blockMaxima.writeEventFrequencies();
    console() << "Processing block maxima results - block size " << settings.blockSize << " s"
              << std::endl;
    // With no events the block maxima step is skipped and the run still counts as successful. A
    // failure inside it returns at once, so the fatigue files are not written and the events are
    // not cleared.
    if (eventCount > 0) {
        if (!blockMaxima.writeBlockMaxima(true)) {
            return false;
        }
    }
    if (fatigue_) {
        line("Writing fatigue cycles and damage...");
        writeFatigue(*fatigue_);
    }
    line("Clearing events...");
    results.clearEvents();
    return true;
}

// Places the trucks in time first, since routing them over a bridge takes those times as input.
// The routed traffic, the copied options and the fatigue count are passed on by reference or
// pointer, so they are declared ahead of the simulation and outlive it.
int SpanAnalysis::simulate(TimeHistory* timeHistory) {
    const RunSettings& settings = run_.settings;
    times_.place(run_.traffic, spanLength_);
    BridgeTraffic bridgeTraffic;
    if (bridge_ != nullptr) {
        bridgeTraffic = routeTraffic(*bridge_, run_.traffic, times_);
        if (bridgeTraffic.withoutLane > 0) {
            console() << "Trucks on no lane of the bridge: " << bridgeTraffic.withoutLane
                      << std::endl;
        }
    }
    // The other processes of a distributed run know the built-in spans only: a bridge's
    // segments are computed in this one.
    RunOptions options = options_;
    if (bridge_ != nullptr) {
        options.segmentService = nullptr;
    }
    if (run_.countFatigue) {
        const int effectCount = bridge_ != nullptr ? static_cast<int>(bridge_->effects.size())
                                                   : settings.loadEffectCount;
        // Created anew by each call, and only when fatigue is counted; run takes a null fatigue_
        // to mean there is no fatigue file to write.
        fatigue_ = std::make_unique<SpanFatigue>(run_.fatigue, effectCount);
        fatigue_->history = fatigueHistory;
    }
    BridgeSimulation simulation(
        SpanInputs{settings, run_.traffic, times_, options, timeHistory, bridge_,
                   bridge_ != nullptr ? &bridgeTraffic : nullptr, fatigue_.get()},
        results, spanLength_);
    if (settings.writeTimeHistory) {
        line("Writing bridge loading time history...");
    }
    simulation.run();
    return simulation.eventCount;
}

// Load effects are indexed from 0 but numbered from 1 in headings and file names: k = 0 gives a
// name ending in _Fatigue_1.txt. A file that fails does not stop the loop or change the result of
// run.
void SpanAnalysis::writeFatigue(const SpanFatigue& fatigue) {
    const std::string stem = results.stemFor(spanLength_);
    for (int k = 0; k < fatigue.effectCount(); ++k) {
        std::string heading;
        std::string unit;
        if (bridge_ != nullptr) {
            const BridgeEffect& effect = bridge_->effects[static_cast<std::size_t>(k)];
            heading =
                "Bridge " + bridge_->name + ", load effect " + toText(k + 1) + ": " + effect.name;
            unit = effect.unit;
        } else {
            heading = "Span " + toText(spanLength_) + " m, load effect " + toText(k + 1) + ": " +
                      builtInEffectName(k + 1);
            unit = builtInEffectUnit(k + 1);
            // Only built-in effects get this fallback text. A bridge effect with an empty unit
            // gets a heading without parentheses.
            if (unit.empty()) {
                unit = "unit of the load effect";
            }
        }
        if (!unit.empty()) {
            heading += " (" + unit + ")";
        }
        const std::string fileName = stem + "_Fatigue_" + toText(k + 1) + ".txt";
        if (!writeFatigueFile(results.resultPath(fileName), heading, fatigue.tally(k))) {
            results.reportOutputFailure(fileName);
        } else {
            results.resultFinished(fileName);
        }
    }
}
