#include "transport/system_roots.hpp"

namespace lirato::transport {

// OpenSSL's default verify paths (set by the caller) are the distribution's root store.
void addSystemRoots(void*) {}

}  // namespace lirato::transport
