#include "app/Driver.h"
#include "platform/Interrupt.h"

namespace {

/// The one instance of the run's global data, alive from before main until the process ends.
AnalysisData analysisData;

}  // namespace

/// The straightforward program: every step summed axle by axle through the influence lines and
/// the trucks copied at every new maximum. It writes the same files, to the byte, as the fast
/// program and serves to check it.
int main(int argc, char** argv) {
    installInterruptHandlers();
    analysisData.options.referenceSimulation = true;
    return runGuarded(analysisData, argc, argv);
}
