#pragma once

#include <string>

/// Flushes a file or a directory to the disk (fsync); false when it cannot be opened or flushed.
bool flushToDisk(const std::string& path);
