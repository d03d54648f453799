#include "traffic/RecordTrafficGenerator.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "traffic/RandomSource.h"
#include "traffic/TrafficGenerator.h"

namespace {

constexpr double hundredthsPerHour = 360000.0;

/// Hundredths of a second a truck takes to pass a point: its length over its speed, rounded up.
std::int64_t passingTime(const Vehicle& v) {
    // length in 0.1 m, speed in 0.1 m/s: 100 * length / speed hundredths.
    return (std::int64_t{100} * v.length + v.speed - 1) / v.speed;
}

/// The trucks of one stream of the record, generated one after another.
class StreamGenerator {
public:
    StreamGenerator(const RecordStream& stream, std::uint64_t seed, double startHundredths,
                    std::int64_t end)
        : stream_(stream), random_(seed), origin_(startHundredths), end_(end) {
        for (std::size_t h = 0; h < freeRate_.size(); ++h) {
            // The free arrivals start the platoons; with the short ones they give the flow.
            freeRate_[h] = stream.hourlyFlow[h] * (1.0 - stream.followingShare) / hundredthsPerHour;
        }
        advance();
    }

    bool done() const { return done_; }
    std::int64_t time() const { return time_; }
    const Vehicle& truck() const { return truck_; }

    /// Draws the next truck; done() when it would arrive after the period.
    void advance() {
        if (hasTruck_ && !stream_.shortHeadways.empty() &&
            random_.uniform() < stream_.followingShare) {
            const auto last = static_cast<int>(stream_.shortHeadways.size()) - 1;
            clock_ = static_cast<double>(
                time_ +
                stream_.shortHeadways[static_cast<std::size_t>(random_.uniformInt(0, last))]);
        } else if (!freeArrival()) {
            done_ = true;
            return;
        }
        std::int64_t time = static_cast<std::int64_t>(std::floor(clock_ + 0.5));
        if (hasTruck_) {
            time = std::max(time, time_ + passingTime(truck_));
        }
        if (time >= end_) {
            done_ = true;
            return;
        }
        clock_ = std::max(clock_, static_cast<double>(time));
        const auto last = static_cast<int>(stream_.trucks.size()) - 1;
        truck_ = stream_.trucks[static_cast<std::size_t>(random_.uniformInt(0, last))];
        time_ = time;
        hasTruck_ = true;
    }

private:
    /// Moves the clock to the next arrival of the Poisson stream whose rate is the free flow of
    /// each hour of the day. False when that would be after the period.
    bool freeArrival() {
        double work = random_.exponential();
        while (true) {
            const double absolute = origin_ + clock_;
            const double hourStart = std::floor(absolute / hundredthsPerHour);
            const double hourEnd = (hourStart + 1.0) * hundredthsPerHour - origin_;
            const auto hour = static_cast<std::size_t>(std::fmod(hourStart, 24.0));
            const double rate = freeRate_[hour];
            if (rate > 0.0 && work <= rate * (hourEnd - clock_)) {
                clock_ += work / rate;
                return true;
            }
            work -= rate * (hourEnd - clock_);
            clock_ = hourEnd;
            if (clock_ >= static_cast<double>(end_)) {
                return false;
            }
        }
    }

    const RecordStream& stream_;
    RandomSource random_;
    std::array<double, 24> freeRate_{};
    double origin_;       // the period's start, 0.01 s from the calendar origin
    std::int64_t end_;    // the period's length, 0.01 s
    double clock_ = 0.0;  // 0.01 s from the period's start
    std::int64_t time_ = 0;
    Vehicle truck_;
    bool hasTruck_ = false;
    bool done_ = false;
};

}  // namespace

RecordTrafficGenerator::RecordTrafficGenerator(const TrafficRecord& record, double days,
                                               std::uint64_t seed, int startDay)
    : record_(record), days_(days), seed_(seed), startDay_(startDay) {}

void RecordTrafficGenerator::generate(const std::function<void(const Vehicle&)>& sink) const {
    const std::int64_t origin = std::int64_t{startDay_} * hundredthsPerDay;
    const auto end =
        static_cast<std::int64_t>(std::ceil(days_ * static_cast<double>(hundredthsPerDay)));
    std::vector<std::unique_ptr<StreamGenerator>> streams;
    for (std::size_t s = 0; s < record_.streams.size(); ++s) {
        const RecordStream& stream = record_.streams[s];
        // Each stream draws from its own seed, fixed by its direction and lane.
        const auto index = static_cast<std::uint64_t>(2 * (stream.direction - 1) + stream.lane);
        streams.push_back(std::make_unique<StreamGenerator>(stream, mixSeed(seed_, index),
                                                            static_cast<double>(origin), end));
    }
    // The streams merged by time; at the same time, in order of direction and lane.
    while (true) {
        StreamGenerator* next = nullptr;
        std::size_t nextIndex = 0;
        for (std::size_t s = 0; s < streams.size(); ++s) {
            StreamGenerator& g = *streams[s];
            if (!g.done() && (next == nullptr || g.time() < next->time())) {
                next = &g;
                nextIndex = s;
            }
        }
        if (next == nullptr) {
            return;
        }
        Vehicle v = next->truck();
        setTimeStamp(v, origin + next->time());
        v.direction = record_.streams[nextIndex].direction;
        v.lane = record_.streams[nextIndex].lane;
        v.entryTime = 0.0;
        v.exitTime = 0.0;
        sink(v);
        next->advance();
    }
}
