#pragma once

#include <cstddef>

/// Asks the system to give the pages of [data, data + bytes) their memory now, in one call,
/// ready to be written (the whole pages inside the range; memory already given stays as it
/// is). The first write to each page then takes no page fault of its own: one call for all of
/// them costs much less than a fault per page. Where the system cannot do it (before Linux
/// 5.14, or short of memory) nothing happens, and the pages fault in as they are written.
void provideMemory(void* data, std::size_t bytes);
