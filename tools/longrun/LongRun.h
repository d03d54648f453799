#pragma once

#include <iosfwd>

/// Runs velmorantide-longrun in the working directory: console lines go to out, messages to
/// err. Returns the exit status: 0 done, 1 a file could not be read or written or memory ran
/// out, 2 invalid command line, record or settings.
int runLongRun(int argc, char** argv, std::ostream& out, std::ostream& err);
