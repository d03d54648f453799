#include "longrun/ReplicateAnalysis.h"

#include <sstream>
#include <string_view>

#include "app/AnalysisData.h"
#include "app/SpanAnalysis.h"
#include "platform/Console.h"
#include "traffic/TrafficReader.h"

namespace {

/// The span's block maxima and counts, taken from the analysis' results.
ReplicateSpan takeSpan(SpanResults& results, int eventCount) {
    ReplicateSpan span;
    span.eventCount = eventCount;
    span.maxTrucks = results.maxTrucks;
    span.blockCount = results.blockMaximumEvents.size2;
    if (eventCount > 0) {
        for (std::int32_t n = 1; n <= results.maxTrucks; ++n) {
            std::vector<std::string>& blocks = span.bodies.emplace_back();
            for (std::int32_t b = 0; b < span.blockCount; ++b) {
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

ReplicateResult analyseReplicate(const RunSettings& settings, const TrafficSource& traffic,
                                 std::size_t expectedTrucks) {
    ReplicateResult result;
    AnalysisData data;
    data.settings = settings;
    data.traffic.vehicles.reserve(expectedTrucks);
    int droppedForSpeed = 0;
    std::string line;
    traffic([&](const Vehicle& generated) {
        ++result.trucksGenerated;
        line.clear();
        generated.appendRecord(line);
        Vehicle truck;
        if (readTrafficLine(line, settings, truck, droppedForSpeed)) {
            data.traffic.vehicles.push_back(truck);
        }
    });
    Traffic& t = data.traffic;
    t.vehicleCount = static_cast<int>(t.vehicles.size());
    result.trucksKept = t.vehicleCount;
    int direction1 = 0;
    int direction2 = 0;
    for (const Vehicle& v : t.vehicles) {
        direction1 += v.direction == 1 ? 1 : 0;
        direction2 += v.direction == 2 ? 1 : 0;
    }
    t.computeTrafficPeriod(settings.blockSize);
    assignLanes(t, direction1, direction2);

    // The loop's progress goes nowhere: the run reports whole replicates.
    std::ostringstream discarded;
    setThreadConsole(&discarded, &discarded);
    const int spans = std::min(settings.spanCount, static_cast<int>(settings.spanLengths.size()));
    for (int s = 0; s < spans; ++s) {
        const double length = settings.spanLengths[static_cast<std::size_t>(s)];
        if (t.lane1Trucks.empty() && t.lane2Trucks.empty()) {
            result.spans.emplace_back();
            continue;
        }
        SpanAnalysis span(data, data.options, length);
        const int events = span.simulate(nullptr);
        result.spans.push_back(takeSpan(span.results, events));
        discarded.str(std::string());
    }
    setThreadConsole(nullptr, nullptr);
    return result;
}
