/*
 * Runs the traffic generator, returning its result as exit status.
 */
#include <iostream>

#include "traffic/TrafficCommand.h"

int main(int argc, char** argv) {
    // Must precede any standard stream I/O.
    std::ios::sync_with_stdio(false);
    return runTrafficGenerator(argc, argv, std::cout, std::cerr);
}
