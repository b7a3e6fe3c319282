/*
 * Maps the stored backend key to the Output every zone plays through. An ASIO output's
 * construction error is returned as it stands, and any unknown key is refused with a message
 * naming both accepted keys.
 */
#include "audio/backend/backend.hpp"

#include <string>

#include "audio/asio/output.hpp"
#include "audio/shared/output.hpp"
#include "base/format.hpp"

namespace lirato::audio::backend {

Result<std::shared_ptr<Output>> New(std::string_view name, const asio::Config& config) {
  if (name == "oto") return std::shared_ptr<Output>(shared::NewOutput());
  if (name == "asio" || name.empty()) {
    auto out = asio::NewOutput(config);  // trims the driver name and checks the settings
    if (!out) return fail(out.error());
    return std::shared_ptr<Output>(std::move(*out));
  }
  return fail(errorf("backend desconocido %q; use oto o asio", name));
}

}  // namespace lirato::audio::backend
