/*
 * These tests drive the bridge simulation from its smallest steps up to whole runs. The early ones
 * call single steps directly and set the simulation's clock, current event or list of trucks by
 * hand, so each result can be worked out on paper. The later ones fill a `SpanData` with trucks
 * and lane lists, run everything through `simulate`, and then read the results from that same
 * `SpanData`, the captured console text or the history file. One two-axle truck, varied slightly,
 * supplies most of the numbers.
 */
#include "simulation/BridgeSimulation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "support/SpanData.h"
#include "support/TestDirectory.h"

namespace {

/// The two-axle truck of the worked example: spacing 4.5 m, 8.0 t and 10.0 t, 25 m/s,
/// arriving at 1000.00 s.
Vehicle exampleTruck(int direction) {
    // Speed, length, weights and spacings are integers in tenths: 250 is 25.0 m/s and 60 is 6.0 m.
    Vehicle v;
    v.day = 1;
    v.month = 1;
    v.year = 5;
    v.second = 1000;
    v.speed = 250;
    v.length = 60;
    v.axleCount = 2;
    v.direction = direction;
    v.lane = direction;
    // Axle weights and the gaps between them alternate. 80 is 8.0 t, which becomes 8.0 * 9.81 =
    // 78.48 kN; 45 is the 4.5 m gap to the axle of 100, or 10.0 t.
    v.axleData[0] = 80;
    v.axleData[1] = 45;
    v.axleData[2] = 100;
    v.grossWeight = 180;
    return v;
}

/// Run data for a simulation: one-day blocks, the given step and number of effects.
void configure(SpanData& data, double timeStep, int effects) {
    data.settings.timeStep = timeStep;
    data.settings.loadEffectCount = effects;
    data.settings.blockSize = 86400;
    data.traffic.blockCount = 1;
}

TEST(BuildAxleLoads, FollowsTheTruckFromItsFrontAxle) {
    SpanData data;
    configure(data, 0.1, 7);
    BridgeSimulation simulation(data.inputsFor(20.0), data.results, 20.0);
    const auto loads = simulation.buildAxleLoads({exampleTruck(1), exampleTruck(2)});
    ASSERT_EQ(loads.size(), 4u);
    EXPECT_EQ(loads[0].axleNumber, 1);
    EXPECT_EQ(loads[0].referenceTime, 1000.0);
    EXPECT_EQ(loads[0].speed, 25.0);
    EXPECT_EQ(loads[0].position, 0.0);
    EXPECT_DOUBLE_EQ(loads[0].weight, 78.48);
    EXPECT_EQ(loads[0].direction, 1);
    EXPECT_EQ(loads[1].axleNumber, 2);
    // The second axle reaches the same point 4.5 m / 25 m/s = 0.18 s after the first, so its
    // reference time carries the spacing.
    EXPECT_DOUBLE_EQ(loads[1].referenceTime, 1000.18);
    EXPECT_DOUBLE_EQ(loads[1].weight, 98.1);
    EXPECT_EQ(loads[3].axleNumber, 4);  // numbers run on across trucks
    EXPECT_EQ(loads[3].direction, 2);

    // A truck without axles is accepted and simply adds no loads.
    Vehicle noAxles = exampleTruck(1);
    noAxles.axleCount = 0;
    EXPECT_TRUE(simulation.buildAxleLoads({noAxles}).empty());
}

TEST(SumEffects, WorkedExampleOfTheTwoAxleTruck) {
    SpanData data;
    configure(data, 0.1, 7);
    BridgeSimulation simulation(data.inputsFor(20.0), data.results, 20.0);
    auto loads = simulation.buildAxleLoads({exampleTruck(1)});
    std::vector<double> effects(7, 0.0);
    // After 0.5 s the front axle is at 0.5 * 25 = 12.5 m and the rear one at 0.32 * 25 = 8.0 m.
    // The first effect is then 78.48 * 3.75 + 98.1 * 4.0 = 686.7, the third (78.48 * 12.5 + 98.1 *
    // 8.0) / 20 = 88.29, and the seventh the plain sum of both weights, 176.58.
    simulation.currentTime = 1000.5;
    simulation.sumEffects(effects, loads);
    EXPECT_NEAR(loads[0].position, 12.5, 1e-9);
    EXPECT_NEAR(loads[1].position, 8.0, 1e-9);
    EXPECT_NEAR(effects[0], 686.7, 1e-9);
    EXPECT_NEAR(effects[2], 88.29, 1e-9);
    EXPECT_NEAR(effects[3], 88.29, 1e-9);
    EXPECT_NEAR(effects[6], 176.58, 1e-9);

    auto loads2 = simulation.buildAxleLoads({exampleTruck(2)});
    // In direction 2 the position falls with time and reaches 0 at the reference time, so this
    // truck is on the span before 1000.0 s: 0.3 s ahead the front axle is at 7.5 m, and the rear
    // axle, 0.48 s ahead, at 12.0 m.
    simulation.currentTime = 999.7;
    std::fill(effects.begin(), effects.end(), 0.0);
    simulation.sumEffects(effects, loads2);
    EXPECT_NEAR(loads2[0].position, 7.5, 1e-9);
    EXPECT_NEAR(loads2[1].position, 12.0, 1e-9);
}

TEST(UpdateEventMaxima, EqualMagnitudesGoToTheLaterStep) {
    SpanData data;
    configure(data, 0.1, 1);
    BridgeSimulation simulation(data.inputsFor(20.0), data.results, 20.0);
    // The event needs a slot for each effect before maxima can be recorded in it.
    simulation.currentEvent.addEffects(1);
    simulation.trucksOnSpan = {exampleTruck(1)};
    std::vector<AxleLoad> loads = {AxleLoad(1, 0.0, 25.0, 3.5, 10.0, 1)};
    // Magnitudes are compared but the signed value is stored: 50 is kept over 20, then replaced by
    // -50 because a tie goes to the newer step.
    const std::pair<double, double> steps[] = {{1.0, 50.0}, {2.0, 20.0}, {3.0, -50.0}};
    for (const auto& [t, value] : steps) {
        simulation.currentTime = t;
        loads[0].position = t;
        simulation.updateEventMaxima({value}, loads);
    }
    const EffectMaximum& m = simulation.currentEvent.effect(0);
    EXPECT_EQ(m.value, -50.0);
    EXPECT_EQ(m.time, 3.0);
    EXPECT_EQ(m.position, 3.0);
    EXPECT_EQ(m.truckCount, 1);
    ASSERT_EQ(m.trucks.size(), 1u);

    // Trucks without axles: the position recorded is 0.
    simulation.currentTime = 4.0;
    // The magnitude 60 beats the stored 50, so the record is replaced even though there is no axle
    // to take a position from.
    simulation.updateEventMaxima({-60.0}, {});
    EXPECT_EQ(simulation.currentEvent.effect(0).position, 0.0);
}

TEST(NextTruck, MergesTheListsByEntryTimeListTwoFirstOnTies) {
    SpanData data;
    configure(data, 0.1, 1);
    // Direction 1: a truck enters at its arrival time.
    const int entries[][2] = {{1, 0}, {2, 0}, {3, 0}, {2, 0}, {3, 50}};
    for (const auto& [second, hundredths] : entries) {
        Vehicle v = exampleTruck(1);
        v.second = second;
        v.hundredths = hundredths;
        // The head code holds the truck's index in the vehicle list, so the order in which trucks
        // come out can be identified below.
        v.headCode = static_cast<int>(data.traffic.vehicles.size());
        data.traffic.vehicles.push_back(v);
    }
    data.traffic.lane1Trucks = {0, 1, 2};
    data.traffic.lane2Trucks = {3, 4};
    BridgeSimulation simulation(data.inputsFor(20.0), data.results, 20.0);
    int c1 = 0;
    int c2 = 0;
    std::vector<double> order;
    Vehicle v;
    for (int i = 0; i < 5; ++i) {
        // Each call hands out one truck and advances the counter of the list it came from. The
        // last call finds list one used up and must still take from list two.
        simulation.nextTruck(c1, c2, v);
        // Index and entry time are packed into one number: 302.0 is vehicle 3 entering at 2.0 s,
        // which comes before 102.0, vehicle 1 at the same time.
        order.push_back(v.entryTime + v.headCode * 100);
    }
    EXPECT_EQ(order, (std::vector<double>{1.0, 302.0, 102.0, 203.0, 403.5}));
    EXPECT_EQ(c1, 3);
    EXPECT_EQ(c2, 2);
}

TEST(FirstToLeave, SmallestExitTimeFrontOfListOnTies) {
    std::vector<Vehicle> trucks(3);
    trucks[0].exitTime = 5.0;
    trucks[1].exitTime = 4.0;
    trucks[2].exitTime = 4.0;
    trucks[2].headCode = 7;
    // Addresses are compared because the two tied trucks have equal exit times; only the element's
    // place in the list tells them apart.
    EXPECT_EQ(&BridgeSimulation::firstToLeave(trucks), &trucks[1]);
}

TEST(ReportProgress, WritesEachPercentOnceAndBreaksLinesAtTens) {
    CapturedConsole console;
    std::int64_t next = 1;
    next = BridgeSimulation::reportProgress(0.5, 100.0, next);  // 0.5 %: nothing
    EXPECT_EQ(next, 1);
    next = BridgeSimulation::reportProgress(3.7, 100.0, next);  // 3.7 %: one number
    EXPECT_EQ(next, 2);
    // The counter rises by one per number written and does not jump to the percentage reached.
    // After 3.7 % it is only 2, so 3.8 % is still due and prints 3 a second time.
    next = BridgeSimulation::reportProgress(3.8, 100.0, next);
    next = BridgeSimulation::reportProgress(10.0, 100.0, next);
    EXPECT_EQ(next, 4);
    EXPECT_EQ(BridgeSimulation::reportProgress(1.0, 0.0, 7), 7);    // infinite: nothing
    EXPECT_EQ(BridgeSimulation::reportProgress(0.0, 0.0, 7), 7);    // not a number: nothing
    // The ratio of two negatives is positive: 1e6 * 100 = 100000000 percent. It is printed without
    // a cap and, as a multiple of ten, ends the line.
    EXPECT_EQ(BridgeSimulation::reportProgress(-1e6, -1.0, 7), 8);  // far above 100
    EXPECT_EQ(console.out(), "   3   3   10\n   100000000\n");
}

/// A simulation over the given trucks, all in lane list 1, with its console output.
struct SimulationRun {
    int eventCount;
    std::string console;
};

// The console is captured before the simulation exists, so its output is caught from the start.
// The simulation is destroyed on return, while its results stay in `data`.
SimulationRun simulate(SpanData& data, double spanLength) {
    CapturedConsole console;
    BridgeSimulation simulation(data.inputsFor(spanLength), data.results, spanLength);
    simulation.run();
    return {simulation.eventCount, console.out()};
}

// No later truck arrives to end the event, so it has to be closed and stored once stepping is
// over.
TEST(SimulationRun, SingleTruckGivesOneEventClosedAfterTheLoop) {
    SpanData data;
    configure(data, 0.1, 3);
    data.traffic.vehicles = {exampleTruck(1)};
    data.traffic.lane1Trucks = {0};
    const SimulationRun run = simulate(data, 20.0);
    EXPECT_EQ(run.eventCount, 1);
    EXPECT_EQ(data.results.maxTrucks, 1);
    EXPECT_EQ(data.results.eventCounts.cell(0, 0, 0), 1);
    // The steps of 0.1 s give 686.7 at 1000.5 s and about 662.2 at 1000.6 s. The true peak of
    // about 706.3, with the rear axle at mid-span at 1000.58 s, falls between them, which is why
    // the limit below is 686.0.
    const LoadingEvent& cell = data.results.blockMaximumEvents.cell(0, 0, 0);
    // Mid-span moment of the two axles: its largest value is reached while both are on.
    EXPECT_GT(cell.effect(0).value, 686.0);
    EXPECT_EQ(cell.effect(0).truckCount, 1);
    // A reverse search limited to position 0 tests that the output begins with this line.
    EXPECT_EQ(run.console.rfind("Percent completed...\n", 0), 0u);
}

// List one is empty here, so the run has to take its first truck from list two.
TEST(SimulationRun, LaneTwoAloneIsSimulated) {
    SpanData data;
    configure(data, 0.1, 1);
    data.traffic.vehicles = {exampleTruck(2)};
    data.traffic.lane2Trucks = {0};
    EXPECT_EQ(simulate(data, 20.0).eventCount, 1);
    EXPECT_EQ(data.results.maxTrucks, 1);
}

TEST(SimulationRun, TimeHistoryShowsTheJumpOverAnIdlePeriod) {
    TestDirectory dir;
    SpanData data;
    configure(data, 0.5, 1);
    data.settings.writeTimeHistory = true;
    data.settings.skipIdleTime = true;
    Vehicle first = exampleTruck(1);
    first.speed = 200;  // 20 m/s: 26 m in 1.3 s
    first.length = 60;
    Vehicle second = first;
    second.second = 1014;  // enters 14 s after the first
    second.hundredths = 34;
    data.traffic.vehicles = {first, second};
    data.traffic.lane1Trucks = {0, 1};
    const SimulationRun run = simulate(data, 20.0);
    EXPECT_EQ(run.eventCount, 2);
    // The two rows must be adjacent in the file. Plain stepping by 0.5 s would put the rows from
    // 1002.0 to 1014.0 between them, and landing exactly on the arrival would show 1014.34 in
    // place of the grid point 1014.50.
    const std::string history = readFile("TimeHistory.txt");
    // The first truck is on from 1000.0 to 1001.3: steps 1000.0 .. 1001.5 (it leaves at 1001.5).
    // At 1001.5 the span is empty; the jump lands on the first step point after 1014.34.
    EXPECT_NE(history.find("     1001.50\t\t0\t\t\n     1014.50\t\t1\t\t"), std::string::npos)
        << history;
}

}  // namespace
