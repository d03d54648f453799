#pragma once

#include <atomic>

namespace interrupt_state {

/// The signal that asked the run to stop, 0 while none has. Lock-free, so that the signal
/// handler may set it.
inline std::atomic<int> signal{0};
static_assert(std::atomic<int>::is_always_lock_free);

}  // namespace interrupt_state

/// Makes SIGINT and SIGTERM ask the run to stop instead of ending the process: the handler only
/// notes the signal, and the loops of every thread look at it at their step and batch
/// boundaries. A second signal of the same kind ends the process at once.
void installInterruptHandlers();

/// True once a run was asked to stop. Cheap enough for every step of a loop.
inline bool interruptRequested() {
    return interrupt_state::signal.load(std::memory_order_relaxed) != 0;
}

/// Asks the run to stop as the given signal would (the first request is kept).
void requestInterrupt(int signal);
/// Forgets a request (for a process that runs several analyses, such as the tests).
void clearInterrupt();

/// The exit status of a run stopped by a signal: 128 plus its number (130 for SIGINT, 143 for
/// SIGTERM); 0 when no signal stopped it.
int interruptedExitStatus();
