#include <cstdlib>  // defines __GLIBC__ where the C library is glibc
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "services/freed_memory.hpp"

namespace lirato::desktop {

void returnFreedMemory() {
#if defined(__GLIBC__)
  // glibc gives back only the free end of a heap by itself; the free pages within it go here.
  (void)malloc_trim(0);
#endif
}

}  // namespace lirato::desktop
