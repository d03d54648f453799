#pragma once

#include <ostream>

/// The stream of the console lines of the calling thread: the standard output, or the buffer of
/// a span analysed on a worker thread, printed in span order when the span is done.
std::ostream& console();
/// The same for error messages: the standard error, or the worker's buffer.
std::ostream& errorConsole();
/// Directs the calling thread's console lines and error messages to the given streams; null
/// pointers restore the standard output and error.
void setThreadConsole(std::ostream* out, std::ostream* err);
