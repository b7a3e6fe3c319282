#pragma once
// The contracts every sound-making part talks to. A producer hands an Output a Source and a
// PCMFormat; the Output answers with a Stream and from then on pulls the source itself. The
// producer only steers: play, pause, volume and error queries.
//
// Optional abilities (Close on an output or a stream, SharedStereo on an output) are separate
// small interfaces that an implementation adds when it has them; callers discover them at run
// time through the helpers below instead of assuming them.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "audio/level.hpp"
#include "audio/pcm.hpp"
#include "base/error.hpp"

namespace lirato::audio {

// All operations are safe from any thread while the backend pulls.
class Stream {
 public:
  virtual ~Stream() = default;
  virtual void Play() = 0;                    // start or continue pulling and sounding
  virtual void Pause() = 0;                   // stop sounding; may be played again
  virtual bool IsPlaying() = 0;               // sounding and not run out of data
  virtual void SetVolume(double volume) = 0;  // linear gain in [0, 1]
  virtual Error Err() = 0;                    // the stream's error, or none
};

class Output {
 public:
  virtual ~Output() = default;
  // On success the output owns the pulling of `source`; the stream stays silent until Play.
  virtual Result<std::shared_ptr<Stream>> Open(std::shared_ptr<Source> source, PCMFormat format) = 0;
};

// Optional: something to release (an output's device, a stream's voice).
class Closer {
 public:
  virtual ~Closer() = default;
  virtual Error Close() = 0;
};

// Optional: an output that mixes every zone into one shared stereo device and therefore
// cannot route zones to physical channels.
class SharedSystemOutput {
 public:
  virtual ~SharedSystemOutput() = default;
  virtual bool SharedStereo() const = 0;
};

// A buffer size the output was told to use but the device refused, and the one it runs at instead.
struct BufferFallback {
  std::int64_t Stored = 0;
  std::int64_t Used = 0;
  bool operator==(const BufferFallback&) const = default;
};

// Optional: an output whose device may run at another buffer size than the configured one.
class BufferFallbackSource {
 public:
  virtual ~BufferFallbackSource() = default;
  // The fallback of the output's last open; none when it took the configured size.
  virtual std::optional<BufferFallback> bufferFallback() = 0;
};

// Marks an error as a failure of the output itself (a device lost or silent, a driver that asks
// for a reset, refuses the format or will not start): no zone can sound on it, whatever it is
// told, until the output answers again. Callers ask isOutputFailure instead of reading texts.
struct OutputFailure {};

// `err` with its text unchanged, marked as an output failure (no error stays no error).
inline Error outputFailure(Error err) {
  if (!err) return err;
  std::string text = err.text();
  return Error::withPayload(std::move(text), OutputFailure{}, std::move(err));
}
inline bool isOutputFailure(const Error& err) { return errors::find<OutputFailure>(err) != nullptr; }

// The Close ability of an output or stream, or null when it has none.
inline Closer* closer(Output& out) { return dynamic_cast<Closer*>(&out); }
inline Closer* closer(Stream& s) { return dynamic_cast<Closer*>(&s); }

// The buffer-fallback ability of an output, or null when it has none.
inline BufferFallbackSource* bufferFallbackOf(Output& out) { return dynamic_cast<BufferFallbackSource*>(&out); }

// The level ability of a stream, or null when it measures nothing.
inline LevelSource* levelOf(Stream& s) { return dynamic_cast<LevelSource*>(&s); }

// Closes `obj` when it can be closed; no error when it has nothing to release.
template <typename T>
Error closeIfCloser(T& obj) {
  Closer* c = closer(obj);
  return c ? c->Close() : Error{};
}

// True only when the output offers SharedStereo and it answers true.
inline bool IsSharedStereo(const Output* out) {
  const auto* shared = dynamic_cast<const SharedSystemOutput*>(out);
  return shared != nullptr && shared->SharedStereo();
}
inline bool IsSharedStereo(const Output& out) { return IsSharedStereo(&out); }
inline bool IsSharedStereo(const std::shared_ptr<Output>& out) { return IsSharedStereo(out.get()); }

}  // namespace lirato::audio
