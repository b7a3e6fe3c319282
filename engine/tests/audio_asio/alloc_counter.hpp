#pragma once
// Every allocation of this test program is counted (operator new is replaced in
// alloc_counter.cpp), so a test can show that a piece of code allocates nothing.

namespace lirato::testing {
long allocationCount();
}  // namespace lirato::testing
