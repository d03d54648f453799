/*
 * Hands the command line and console streams to runLongRun, with interrupt handlers installed
 * first.
 */
#include <iostream>

#include "longrun/LongRun.h"
#include "platform/Interrupt.h"

int main(int argc, char** argv) {
    std::ios::sync_with_stdio(false);
    installInterruptHandlers();
    return runLongRun(argc, argv, std::cout, std::cerr);
}
