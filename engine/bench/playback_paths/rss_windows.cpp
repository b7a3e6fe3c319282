// windows.h must come first: psapi.h relies on its types.
#include <windows.h>
// (kept apart so that include sorting leaves the order alone)
#include <psapi.h>

#include "rss.hpp"

namespace benchsupport {

std::int64_t residentBytes() {
  PROCESS_MEMORY_COUNTERS pmc{};
  if (!GetProcessMemoryInfo(GetCurrentProcess(), &pmc, sizeof(pmc))) return 0;
  return static_cast<std::int64_t>(pmc.WorkingSetSize);
}

}  // namespace benchsupport
