#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/RunSettings.h"
#include "traffic/Vehicle.h"

class Cores;

/// What the pooled results need of one span of one replicate: the block maxima as the block
/// maxima files show them, without their block numbers, and the occurrence counts.
struct ReplicateSpan {
    /// Blocks of the span's block maxima tables (the replicate's Span_L_ABS_n.txt files have
    /// this many block records each).
    std::int32_t blockCount = 0;
    /// Events of the span, and the largest number of trucks of one of them.
    std::int64_t eventCount = 0;
    std::int32_t maxTrucks = 0;
    /// bodies[n - 1][b]: the effect lines and trucks of block b for events of n trucks.
    std::vector<std::vector<std::string>> bodies;
    /// counts[i][p][n]: events of n + 1 trucks that followed one of p + 1 trucks, effect i.
    std::vector<std::vector<std::vector<std::int64_t>>> counts;
};

/// The results of one replicate: its traffic's counts and each span's results, in the order of
/// the settings.
struct ReplicateResult {
    int replicate = 0;
    /// Trucks generated, and kept by the reading rules of the settings.
    std::int64_t trucksGenerated = 0;
    std::int64_t trucksKept = 0;
    std::vector<ReplicateSpan> spans;
    double seconds = 0.0;
};

/// Generates traffic by handing each truck to the sink, in order of arrival time.
using TrafficSource = std::function<void(const std::function<void(const Vehicle&)>&)>;

/// Analyses generated traffic as velmorantide analyses the file of that traffic: each truck
/// goes through the reading rules of the settings (weight threshold, constant speed), the lanes
/// are assigned and every span of the settings is simulated by the program's own analysis on
/// one thread. No file is written and no console line printed.
/// expectedTrucks: room made for the trucks at the start, so that the traffic is not copied as
/// it grows. With cores, the spans are analysed side by side, each holding one of the run's
/// cores while it computes (and the traffic's generation holds one too); without, one after
/// another on the calling thread.
ReplicateResult analyseReplicate(const RunSettings& settings, const TrafficSource& traffic,
                                 std::size_t expectedTrucks = 0, Cores* cores = nullptr);

/// The result as bytes, for a message between the ranks of a distributed run.
std::string encodeReplicate(const ReplicateResult& result);
/// The result of encodeReplicate; false when the bytes are not such a message.
bool decodeReplicate(std::string_view bytes, ReplicateResult& result);
