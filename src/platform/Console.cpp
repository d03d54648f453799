/*
 * Routes output through per-thread pointers, so redirecting one thread leaves the others alone.
 */
#include "platform/Console.h"

#include <iostream>

namespace {

thread_local std::ostream* threadOut = nullptr;
thread_local std::ostream* threadErr = nullptr;

}  // namespace

std::ostream& console() {
    return threadOut != nullptr ? *threadOut : std::cout;
}

std::ostream& errorConsole() {
    return threadErr != nullptr ? *threadErr : std::cerr;
}

// Only the pointers are kept: both streams must outlive their use.
void setThreadConsole(std::ostream* out, std::ostream* err) {
    threadOut = out;
    threadErr = err;
}
