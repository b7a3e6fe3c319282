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

// How long a callback may stay away before the output counts as failed: a full second, whatever
// the buffer. A stall of a few periods on a busy PC is a glitch the venue barely hears, while a
// false failure costs a restart of every zone, and a loaded machine was seen to hold an audio
// thread back for three quarters of a second without anything being wrong with the device.
inline constexpr std::chrono::milliseconds callbackSilenceLimit{1000};

// Fed the callback count at each look, answers for how long it has stood still. A look that
// comes more than `blindAfter` after the one before means the watcher itself was held up (a
// starved machine holds up the driver's thread just as well), so the silence counts afresh
// from there: only silence seen while watching on time fails an output. Single threaded: the
// watcher owns it.
class silenceWatch {
 public:
  using Clock = std::chrono::steady_clock;

  silenceWatch(Clock::time_point start, Clock::duration blindAfter)
      : since_(start), lastLook_(start), blindAfter_(blindAfter) {}

  Clock::duration observe(std::uint64_t calls, Clock::time_point now) {
    if (calls != calls_ || now - lastLook_ > blindAfter_) {
      calls_ = calls;
      since_ = now;
    }
    lastLook_ = std::max(lastLook_, now);
    return now > since_ ? now - since_ : Clock::duration::zero();
  }

 private:
  std::uint64_t calls_ = 0;
  Clock::time_point since_;
  Clock::time_point lastLook_;
  Clock::duration blindAfter_;
};

}  // namespace lirato::audio
