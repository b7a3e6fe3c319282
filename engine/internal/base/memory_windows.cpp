#include <windows.h>

#include "base/memory.hpp"

namespace lirato::base {

void releaseFreedMemory() {
  // The process heap decommits what it can of its free blocks.
  (void)HeapCompact(GetProcessHeap(), 0);
}

}  // namespace lirato::base
