#pragma once
// The shared system output: every open stream is one voice of one process-wide playback
// context on the default playback device in shared mode. Our own voice mixer runs on the audio
// library's thread, pulls each playing voice's source, sums the voices with their volumes and
// saturates to 16 bits. The library itself stays hidden in output.cpp.
//
// The context is created once per process, at the first Open, with that Open's format; a
// failed creation is remembered and returned by every later Open without a second attempt.

#include <memory>
#include <mutex>
#include <set>

#include "audio/output.hpp"

namespace lirato::audio::shared {

struct voice;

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
  void forget(const std::shared_ptr<voice>& v);

  std::mutex mu_;  // guards closed_ and streams_; taken before the device lock
  bool closed_ = false;
  std::set<std::shared_ptr<voice>> streams_;  // opened here and not yet closed
};

std::shared_ptr<Output> NewOutput();

}  // namespace lirato::audio::shared
