// Kept in its own file: defined beside the code it counts, the compiler would inline these
// into callers and then warn about the malloc/free pairing it can no longer see through.
#include "alloc_count.hpp"

#include <cstdlib>
#include <new>

namespace {
thread_local long tAllocations = 0;
}  // namespace

long lirato::testing::threadAllocations() { return tAllocations; }

void* operator new(std::size_t n) {
  ++tAllocations;
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
