#include "wiring.hpp"

namespace lirato::agent {

// The ASIO host, the audio backends, the control runtime and the desktop bridge are not part of
// this build yet. Until they are, these paths refuse plainly instead of pretending to work.

Result<std::vector<std::string>> asioDriverNames() {
  return fail(Error("la lista de drivers ASIO no esta disponible en esta compilacion del motor"));
}

Error runEngine(const RunRequest&) {
  return Error("la salida de audio y el runtime de control no estan disponibles en esta compilacion del motor");
}

Error desktopCommand(const std::string& command, const std::vector<std::string>&) {
  return Error(command + " no esta disponible en esta compilacion del motor");
}

}  // namespace lirato::agent
