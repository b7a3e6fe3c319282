#pragma once
// What the shared output needs of the audio library: one playback device, opened for a format
// and started at once, that pulls PCM through a callback on the library's own thread. The
// library stays behind this seam, so tests can stand in a device that vanishes or stops
// calling back, which no sound card here would do on cue.

#include <cstdint>
#include <memory>
#include <string>

#include "audio/pcm.hpp"
#include "base/error.hpp"

namespace lirato::audio::shared {

// Fills `len` bytes of signed 16-bit little-endian samples; runs on the library's thread.
using FillFn = void (*)(void* userdata, std::uint8_t* out, int len);

class deviceLayer {
 public:
  virtual ~deviceLayer() = default;
  // Opens the default playback device in shared mode for `format` with buffers of `frames`
  // frames and starts it; the library's error on failure. Called once per layer.
  virtual Error open(const PCMFormat& format, int frames, FillFn fill, void* userdata) = 0;
  // Keep the callback from running while the voice list changes.
  virtual void lock() = 0;
  virtual void unlock() = 0;
  // The library's account of a device it lost (unplugged, taken by the system); empty while
  // the device is there.
  virtual std::string lost() = 0;
};

// The audio library's device: the one the engine uses.
std::unique_ptr<deviceLayer> newSystemLayer();

}  // namespace lirato::audio::shared
