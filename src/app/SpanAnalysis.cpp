#include "app/SpanAnalysis.h"

#include <ostream>
#include <string_view>

#include "blockmaxima/BlockMaxima.h"
#include "platform/Console.h"
#include "simulation/BridgeSimulation.h"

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
    results.fileStem = "Bridge_" + bridge.name;
    results.frequencyHeading = "Bridge: " + bridge.name;
}

bool SpanAnalysis::run(TimeHistory* timeHistory) {
    const RunSettings& settings = run_.settings;
    const int eventCount = simulate(timeHistory);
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
    if (eventCount > 0) {
        if (!blockMaxima.writeBlockMaxima(true)) {
            return false;
        }
    }
    line("Clearing events...");
    results.clearEvents();
    return true;
}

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
    BridgeSimulation simulation(SpanInputs{settings, run_.traffic, times_, options, timeHistory,
                                           bridge_, bridge_ != nullptr ? &bridgeTraffic : nullptr},
                                results, spanLength_);
    if (settings.writeTimeHistory) {
        line("Writing bridge loading time history...");
    }
    simulation.run();
    return simulation.eventCount;
}
