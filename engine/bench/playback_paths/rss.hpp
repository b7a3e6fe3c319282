#pragma once
// Resident memory of this process, for the memory figure of the playback benchmark.

#include <cstdint>

namespace benchsupport {

// Bytes of this process currently resident in memory; 0 when unknown.
std::int64_t residentBytes();

}  // namespace benchsupport
