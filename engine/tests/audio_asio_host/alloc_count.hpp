#pragma once
// Allocations made by the calling thread so far (operator new is replaced in alloc_count.cpp of
// the program), so that the test driver can show that the host's buffer switch, with the
// stream callback inside it, allocates nothing on the driver's thread.

namespace lirato::testing {
long threadAllocations();
}  // namespace lirato::testing
