#include "wiring.hpp"

#include "audio/asio/host.hpp"

namespace lirato::agent {

// The installed ASIO drivers by name, sorted, as the host finds them.
Result<std::vector<std::string>> asioDriverNames() { return audio::asio::AvailableDrivers(); }

}  // namespace lirato::agent
