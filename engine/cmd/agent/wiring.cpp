#include "wiring.hpp"

#include "audio/asio/host.hpp"

namespace lirato::agent {

// The audio backends, the control runtime and the desktop bridge are not part of
// this build yet. Until they are, these paths refuse plainly instead of pretending to work.

// The installed ASIO drivers by name, sorted, as the host finds them.
Result<std::vector<std::string>> asioDriverNames() { return audio::asio::AvailableDrivers(); }

Error runEngine(const RunRequest&) {
  return Error("la salida de audio y el runtime de control no estan disponibles en esta compilacion del motor");
}

Error desktopCommand(const std::string& command, const std::vector<std::string>&) {
  return Error(command + " no esta disponible en esta compilacion del motor");
}

}  // namespace lirato::agent
