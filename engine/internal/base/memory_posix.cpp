#include "base/memory.hpp"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace lirato::base {

void releaseFreedMemory() {
#if defined(__GLIBC__)
  // Trims every arena, and gives back the free pages inside them too, not only at their tops.
  (void)malloc_trim(0);
#endif
}

}  // namespace lirato::base
