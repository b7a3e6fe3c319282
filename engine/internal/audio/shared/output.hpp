#pragma once
// The shared system output: every open stream is one voice of one process-wide playback
// context on the default playback device in shared mode. Our own voice mixer runs on the audio
// library's thread, pulls each playing voice's source, sums the voices with their volumes and
// saturates to 16 bits. The library itself stays hidden in output.cpp.
//
// The context is created once per process, at the first Open, with that Open's format; a
// failed creation is remembered and returned by every later Open without a second attempt.
// A context whose device was lost, or whose callback stopped, stays lost: every stream and
// every later Open report it, and only a new process brings the sound back.

#include <memory>
#include <mutex>
#include <set>

#include "audio/output.hpp"
#include "audio/shared/device_layer.hpp"

namespace lirato::audio::shared {

struct voice;
struct device;

class Output : public audio::Output,
               public Closer,
               public SharedSystemOutput,
               public std::enable_shared_from_this<Output> {
 public:
  Output() = default;
  ~Output() override;  // the voices it still holds go quiet
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  Result<std::shared_ptr<Stream>> Open(std::shared_ptr<Source> source, PCMFormat format) override;
  // Forgets every stream opened here; the process-wide context stays. Never fails.
  Error Close() override;
  bool SharedStereo() const override { return true; }

 private:
  friend class stream;
  friend std::shared_ptr<Output> NewOutput();
  friend std::shared_ptr<Output> NewOutputOn(std::unique_ptr<deviceLayer> layer);
  void forget(const std::shared_ptr<voice>& v);

  std::shared_ptr<device> dev_;  // the process-wide context, or a test's own
  std::mutex mu_;                // guards closed_, closedLogged_ and streams_; taken before the device lock
  bool closed_ = false;
  bool closedLogged_ = false;
  std::set<std::shared_ptr<voice>> streams_;  // opened here and not yet closed
};

// An output on the process-wide context.
std::shared_ptr<Output> NewOutput();
// An output on a context of its own over `layer`: how tests stand in a device.
std::shared_ptr<Output> NewOutputOn(std::unique_ptr<deviceLayer> layer);

}  // namespace lirato::audio::shared
