#include "base/memory.hpp"

#include <atomic>

namespace lirato::base {

namespace {
// Process-wide because the allocator's pools are: loads of every zone share them.
std::atomic<int> heavyJobs{0};
}  // namespace

void heavyJobStarted() { heavyJobs.fetch_add(1); }

void heavyJobEnded() {
  if (heavyJobs.fetch_sub(1) == 1) releaseFreedMemory();
}

}  // namespace lirato::base
