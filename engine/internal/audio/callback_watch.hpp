#pragma once
// Noticing an output whose device stopped calling back. A driver or audio library that stops
// pulling (a hung interface, a server that froze) says nothing: the stream just goes quiet and
// every zone on it would stay "playing" in silence for good. The outputs count their callbacks;
// a watcher looks at that count now and then and treats a count that stood still for too long
// as a failure that only a restart cures.

#include <algorithm>
#include <chrono>
#include <cstdint>

namespace lirato::audio {

// How long a callback may stay away before the output counts as failed: 16 buffer periods,
// never less than 500 ms (a stall of a few short periods is a glitch the venue barely hears,
// while a false failure costs a restart) and never more than 1 s.
inline std::chrono::milliseconds callbackSilenceLimit(std::int64_t bufferFrames, std::int64_t rate) {
  using std::chrono::milliseconds;
  if (bufferFrames < 1 || rate < 1) return milliseconds(1000);
  const std::int64_t periods = std::min<std::int64_t>(bufferFrames, 1'000'000) * 16 * 1000 / rate;
  return milliseconds(std::clamp<std::int64_t>(periods, 500, 1000));
}

// Fed the callback count at each look, answers for how long it has stood still. Single
// threaded: the watcher owns it.
class silenceWatch {
 public:
  using Clock = std::chrono::steady_clock;

  explicit silenceWatch(Clock::time_point start) : since_(start) {}

  Clock::duration observe(std::uint64_t calls, Clock::time_point now) {
    if (calls != calls_) {
      calls_ = calls;
      since_ = now;
    }
    return now > since_ ? now - since_ : Clock::duration::zero();
  }

 private:
  std::uint64_t calls_ = 0;
  Clock::time_point since_;
};

}  // namespace lirato::audio
