#pragma once

#include <string>

/// Flushes a file or a directory to the disk (fsync); false when it cannot be opened or flushed.
bool flushToDisk(const std::string& path);

/// Starts writing the file's data at path out to the disk without waiting for them, so that a
/// later flush has less to wait for; false when it cannot be opened or the system cannot.
bool startWriteOut(const std::string& path);

/// Asks the system to let go of the pages it caches of the regular file at path: the data stay
/// on the disk, only reading them costs more. Pages not yet written to the disk are kept.
/// Nothing happens when path is not a regular file or cannot be opened; false then.
bool forgetCachedPages(const std::string& path);
