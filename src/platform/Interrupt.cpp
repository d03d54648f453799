#include "platform/Interrupt.h"

#include <signal.h>

namespace {

extern "C" void noteSignal(int signal) {
    requestInterrupt(signal);
}

}  // namespace

void installInterruptHandlers() {
    struct sigaction action {};
    action.sa_handler = noteSignal;
    sigemptyset(&action.sa_mask);
    // Calls under way go on (a write is not cut short); the handler is the default again after
    // the first signal, so that a second one ends a run that does not stop.
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

void requestInterrupt(int signal) {
    // Lock-free, and so safe in a signal handler.
    int none = 0;
    interrupt_state::signal.compare_exchange_strong(none, signal, std::memory_order_relaxed);
}

void clearInterrupt() {
    interrupt_state::signal.store(0, std::memory_order_relaxed);
}

int interruptedExitStatus() {
    const int signal = interrupt_state::signal.load(std::memory_order_relaxed);
    return signal != 0 ? 128 + signal : 0;
}
