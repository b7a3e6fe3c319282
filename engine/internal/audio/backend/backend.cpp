#include "audio/backend/backend.hpp"

#include <string>

#include "audio/shared/output.hpp"
#include "base/format.hpp"

namespace lirato::audio::backend {

namespace {
std::string trimmed(std::string_view s) {
  const char* space = " \t\r\n\v\f";
  const auto first = s.find_first_not_of(space);
  if (first == std::string_view::npos) return {};
  return std::string(s.substr(first, s.find_last_not_of(space) - first + 1));
}
}  // namespace

const Error& ErrASIOUnavailable() {
  static const Error e("la salida ASIO no esta disponible en esta version del motor; use el backend oto");
  return e;
}

Result<std::shared_ptr<Output>> New(std::string_view name, const asio::Config& config) {
  if (name == "oto") return std::shared_ptr<Output>(shared::NewOutput());
  if (name == "asio" || name.empty()) {
    asio::Config checked = config;
    checked.DriverName = trimmed(checked.DriverName);
    if (Error err = checked.Validate()) return fail(err);
    return fail(ErrASIOUnavailable());
  }
  return fail(errorf("backend desconocido %q; use oto o asio", name));
}

}  // namespace lirato::audio::backend
