#include <malloc.h>

#include "services/freed_memory.hpp"

namespace lirato::desktop {

void returnFreedMemory() {
  // The C runtime's heap compacts its free blocks and releases the pages they no longer need.
  (void)_heapmin();
}

}  // namespace lirato::desktop
