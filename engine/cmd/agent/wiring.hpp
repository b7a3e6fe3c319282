#pragma once
// What the command line asks of the ASIO driver host.

#include <string>
#include <vector>

#include "base/error.hpp"

namespace lirato::agent {

// The installed 64-bit ASIO driver names.
Result<std::vector<std::string>> asioDriverNames();

}  // namespace lirato::agent
