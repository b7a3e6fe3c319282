// The program's version, given by the build (LIRATO_VERSION in the top CMakeLists.txt).

#include "agent.hpp"

namespace lirato::agent {

const char* const kVersion = LIRATO_VERSION;

}  // namespace lirato::agent
