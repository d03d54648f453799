#include "traffic/TrafficGenerator.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "traffic/RandomSource.h"

namespace {

/// One class of truck: its axles, how common it is, its weights empty and fully loaded, how the
/// gross weight splits over the axles and the ranges of its axle spacings and rear overhang.
struct TruckClass {
    int axleCount;
    int frequency;
    double emptyWeight;   // mean gross weight, 0.1 t
    double loadedWeight;  // mean gross weight, 0.1 t
    std::array<double, 6> emptyShares;
    std::array<double, 6> loadedShares;
    std::array<int, 5> spacingMin;  // 0.1 m
    std::array<int, 5> spacingMax;
    int rearOverhangMin;  // 0.1 m, behind the last axle
    int rearOverhangMax;
};

// The 5-axle tractor with tridem semitrailer is the most common truck of heavy traffic.
// Tandem and tridem axles are 1.3 to 1.4 m apart.
constexpr std::array<TruckClass, 6> truckClasses = {{
    // 2-axle rigid
    {2, 20, 65, 170, {0.55, 0.45}, {0.33, 0.67}, {40}, {60}, 15, 30},
    // 3-axle rigid: steering axle and tandem
    {3, 8, 105, 250, {0.45, 0.275, 0.275}, {0.28, 0.36, 0.36}, {38, 13}, {52, 14}, 15, 30},
    // 4-axle rigid: twin steering axles and tandem
    {4,
     5,
     135,
     310,
     {0.30, 0.30, 0.20, 0.20},
     {0.20, 0.20, 0.30, 0.30},
     {18, 30, 13},
     {20, 45, 14},
     15,
     30},
    // 4-axle articulated: 2-axle tractor, tandem semitrailer
    {4,
     7,
     140,
     330,
     {0.38, 0.30, 0.16, 0.16},
     {0.20, 0.32, 0.24, 0.24},
     {34, 55, 13},
     {40, 75, 14},
     10,
     20},
    // 5-axle articulated: 2-axle tractor, tridem semitrailer
    {5,
     50,
     150,
     400,
     {0.40, 0.27, 0.11, 0.11, 0.11},
     {0.17, 0.26, 0.19, 0.19, 0.19},
     {34, 55, 13, 13},
     {40, 75, 14, 14},
     10,
     20},
    // 6-axle articulated: 3-axle tractor, tridem semitrailer
    {6,
     10,
     170,
     430,
     {0.33, 0.17, 0.17, 0.11, 0.11, 0.11},
     {0.16, 0.15, 0.15, 0.18, 0.18, 0.18},
     {30, 13, 50, 13, 13},
     {36, 14, 65, 14, 14},
     10,
     20},
}};

constexpr std::array<int, truckClasses.size()> classFrequencies = [] {
    std::array<int, truckClasses.size()> f{};
    for (std::size_t i = 0; i < truckClasses.size(); ++i) {
        f[i] = truckClasses[i].frequency;
    }
    return f;
}();

enum class LoadState { empty, partlyLoaded, loaded, overloaded };
constexpr std::array<int, 4> loadStateFrequencies = {20, 30, 47, 3};

constexpr double maximumGrossWeight = 600.0;  // 0.1 t
constexpr int minimumAxleWeight = 15;         // 0.1 t
constexpr int frontOverhangMin = 12;          // 0.1 m, ahead of the first axle
constexpr int frontOverhangMax = 15;
constexpr double speedMean = 236.0;  // 0.1 m/s, 85 km/h
constexpr double overtakingSpeedMean = 243.0;
constexpr double speedDeviation = 7.0;
constexpr int speedMin = 222;  // 80 km/h
constexpr int speedMax = 250;  // 90 km/h

int roundToInt(double x) {
    return static_cast<int>(std::floor(x + 0.5));
}

/// A normal deviate limited to three standard deviations, so no weight or speed runs wild.
double boundedNormal(RandomSource& random) {
    return std::clamp(random.normal(), -3.0, 3.0);
}

double drawGrossWeight(RandomSource& random, const TruckClass& truck) {
    const double empty = truck.emptyWeight;
    const double loaded = truck.loadedWeight;
    switch (static_cast<LoadState>(random.choose(loadStateFrequencies))) {
        case LoadState::empty:
            return empty * (1.0 + 0.08 * boundedNormal(random));
        case LoadState::partlyLoaded:
            return empty + (loaded - empty) * random.uniform();
        case LoadState::loaded:
            return loaded * (1.0 + 0.06 * boundedNormal(random));
        case LoadState::overloaded:
            break;
    }
    return std::min(loaded * (1.12 + 0.28 * random.uniform()), maximumGrossWeight);
}

/// A truck of a random class and load, at a random speed; time, direction and lane unset.
Vehicle drawTruck(RandomSource& random, bool overtaking) {
    const TruckClass& truck = truckClasses[random.choose(classFrequencies)];
    const int n = truck.axleCount;
    Vehicle v;
    v.headCode = 1;
    v.axleCount = n;

    // The axles share the gross weight as the class does between empty and loaded.
    const double gross = drawGrossWeight(random, truck);
    const double loadFraction = std::clamp(
        (gross - truck.emptyWeight) / (truck.loadedWeight - truck.emptyWeight), 0.0, 1.0);
    std::array<double, 6> parts{};
    double partSum = 0.0;
    for (int a = 0; a < n; ++a) {
        const double share =
            truck.emptyShares[a] + loadFraction * (truck.loadedShares[a] - truck.emptyShares[a]);
        parts[a] = share * (1.0 + 0.06 * boundedNormal(random));
        partSum += parts[a];
    }
    int grossWeight = 0;
    for (int a = 0; a < n; ++a) {
        const int weight = std::max(minimumAxleWeight, roundToInt(gross * parts[a] / partSum));
        v.axleData[static_cast<std::size_t>(2 * a)] = weight;
        grossWeight += weight;
    }
    v.grossWeight = grossWeight;

    int length = random.uniformInt(frontOverhangMin, frontOverhangMax);
    for (int a = 0; a + 1 < n; ++a) {
        const int spacing = random.uniformInt(truck.spacingMin[a], truck.spacingMax[a]);
        v.axleData[static_cast<std::size_t>(2 * a + 1)] = spacing;
        length += spacing;
    }
    v.length = length + random.uniformInt(truck.rearOverhangMin, truck.rearOverhangMax);

    const double mean = overtaking ? overtakingSpeedMean : speedMean;
    v.speed = std::clamp(roundToInt(mean + speedDeviation * random.normal()), speedMin, speedMax);
    return v;
}

/// The time from one truck to the next, with the draw that chooses the next truck's lane.
struct Gap {
    bool closeFollowing;  // a fixed headway in 0.01 s behind the previous truck (same lane
                          // but in a jam)
    double value;         // closeFollowing: 0.01 s; otherwise an exponential with mean 1
    double laneDraw;
};

/// Draws the same number of values for every truck, so that a second pass replays the first.
Gap drawGap(RandomSource& random, bool firstTruck, bool jam) {
    Gap gap{};
    gap.closeFollowing = random.uniform() < TrafficGenerator::closeFollowingShare && !firstTruck;
    gap.value = gap.closeFollowing
                    ? (jam ? random.uniformInt(50, 250) : random.uniformInt(100, 300))
                    : random.exponential();
    gap.laneDraw = random.uniform();
    return gap;
}

}  // namespace

void setTimeStamp(Vehicle& v, std::int64_t hundredths) {
    const int dayIndex = static_cast<int>(hundredths / hundredthsPerDay);
    int rest = static_cast<int>(hundredths % hundredthsPerDay);
    v.year = 5 + dayIndex / TrafficGenerator::daysPerYear;
    v.month = 1 + dayIndex % TrafficGenerator::daysPerYear / v.daysPerMonth;
    v.day = 1 + dayIndex % v.daysPerMonth;
    v.hundredths = rest % 100;
    rest /= 100;
    v.second = rest % 60;
    rest /= 60;
    v.minute = rest % 60;
    v.hour = rest / 60;
}

TrafficGenerator::TrafficGenerator(const TrafficRequest& request) : request_(request) {}

void TrafficGenerator::generate(const std::function<void(const Vehicle&)>& sink) const {
    const std::int64_t count = request_.truckCount;
    const double period = request_.days * static_cast<double>(hundredthsPerDay);
    const std::int64_t lastHundredth =
        std::max<std::int64_t>(0, static_cast<std::int64_t>(std::ceil(period)) - 1);

    // The free gaps, the one after the last truck included, are exponential draws scaled so
    // that all gaps together fill the period: N arrivals of a random stream given that
    // exactly N fall in the period. A first pass sums the draws that the second replays.
    double freeSum = 0.0;
    double fixedSum = 0.0;
    {
        RandomSource arrivals(request_.seed);
        for (std::int64_t i = 0; i < count; ++i) {
            const Gap gap = drawGap(arrivals, i == 0, request_.jam);
            (gap.closeFollowing ? fixedSum : freeSum) += gap.value;
        }
        freeSum += arrivals.exponential();
    }
    const double scale = std::max(0.0, (period - fixedSum) / freeSum);

    RandomSource arrivals(request_.seed);
    // The truck properties' stream is kept apart from the arrival stream's seed.
    RandomSource properties(mixSeed(request_.seed, 0));
    const bool twoDirections = request_.directions == 2;
    const std::int64_t origin = std::int64_t{request_.startDay} * hundredthsPerDay;
    // Per lane (index lane - 1): whether it had a truck, and the time and speed of its last.
    std::array<bool, 2> laneUsed{};
    std::array<std::int64_t, 2> laneTime{};
    std::array<int, 2> laneSpeed{};
    int previousLane = 0;
    std::int64_t previousTime = 0;
    double clock = 0.0;  // 0.01 s from the start of the period
    for (std::int64_t i = 0; i < count; ++i) {
        const Gap gap = drawGap(arrivals, i == 0, request_.jam);
        clock += gap.closeFollowing ? gap.value : scale * gap.value;
        // A truck held back to keep its lane's minimum headway delays the ones after it until
        // the stream's own clock is ahead again; the clock itself is never moved, so the
        // period keeps its length.
        std::int64_t time =
            std::max(static_cast<std::int64_t>(std::floor(clock + 0.5)), previousTime);
        const int drawnLane =
            twoDirections ? (gap.laneDraw < 0.5 ? 0 : 1) : (gap.laneDraw < overtakingShare ? 1 : 0);
        int lane = previousLane;
        if (gap.closeFollowing) {
            // In a jam the truck before may be in either lane.
            lane = request_.jam ? drawnLane : previousLane;
            time = std::max(time, previousTime + static_cast<std::int64_t>(gap.value));
        } else {
            lane = drawnLane;
            const int laneHeadway = request_.jam ? jamLaneHeadway : minimumLaneHeadway;
            const auto freeFrom = [&](int l) {
                return laneUsed[l] ? laneTime[l] + laneHeadway : std::int64_t{0};
            };
            if (time < freeFrom(lane)) {
                if (time >= freeFrom(1 - lane)) {
                    lane = 1 - lane;
                } else {
                    lane = freeFrom(lane) <= freeFrom(1 - lane) ? lane : 1 - lane;
                    time = freeFrom(lane);
                }
            }
        }
        time = std::min(time, lastHundredth);

        Vehicle v = drawTruck(properties, !twoDirections && lane == 1);
        if (laneUsed[lane] && time - laneTime[lane] < platoonHeadway) {
            v.speed = laneSpeed[lane];
        }
        setTimeStamp(v, origin + time);
        v.direction = twoDirections ? lane + 1 : 1;
        v.lane = lane + 1;

        laneUsed[lane] = true;
        laneTime[lane] = time;
        laneSpeed[lane] = v.speed;
        previousLane = lane;
        previousTime = time;
        sink(v);
    }
}
