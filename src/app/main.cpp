#include "app/Driver.h"
#include "platform/Interrupt.h"

namespace {

/// The one instance of the run's global data, alive from before main until the process ends.
AnalysisData analysisData;

}  // namespace

int main(int argc, char** argv) {
    installInterruptHandlers();
    return runGuarded(analysisData, argc, argv);
}
