/*
 * Checks an ASIO output configuration field by field and returns the first range violation as an
 * error, or no error.
 */
#include "audio/asio/config.hpp"

#include "base/format.hpp"

namespace lirato::audio::asio {

Error Config::Validate() const {
  if (DriverName.empty()) return Error("ENGINE_ASIO_DRIVER es obligatorio para el backend ASIO");
  // Zero means a default here, so it skips the range check: RingBlocks 0 passes but 1 fails.
  if (SampleRate != 0 && (SampleRate < 8000 || SampleRate > 384000)) {
    return errorf("sample rate ASIO fuera de rango: %d", SampleRate);
  }
  if (BufferSize < 0 || BufferSize > 65536) return errorf("buffer size ASIO invalido: %d", BufferSize);
  if (Channels < 0 || Channels > 64) return errorf("cantidad de canales ASIO invalida: %d", Channels);
  if (RingBlocks != 0 && (RingBlocks < 2 || RingBlocks > 64)) {
    return errorf("ring blocks ASIO debe estar entre 2 y 64: %d", RingBlocks);
  }
  return {};
}

}  // namespace lirato::audio::asio
