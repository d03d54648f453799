/*
 * Installs the interrupt handlers, then runs the statistics command on the standard streams.
 */
#include <iostream>

#include "platform/Interrupt.h"
#include "stats/StatsCommand.h"

int main(int argc, char** argv) {
    std::ios::sync_with_stdio(false);
    installInterruptHandlers();
    return runStats(argc, argv, std::cout, std::cerr);
}
