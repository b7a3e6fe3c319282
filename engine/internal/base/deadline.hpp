#pragma once
// Numbers from outside (a server's intervals and Retry-After, the desktop's requests) turned into
// waits and deadlines. A huge number means a very long wait, never an overflow into a short or
// negative one: every conversion saturates at kLongestWait, and "now + wait" is computed only
// after that clamp.

#include <chrono>
#include <cstdint>

namespace lirato {

using SteadyClock = std::chrono::steady_clock;

// The longest wait ever asked of a clock: about a century, far beyond any real interval. It is
// kept this small (not the largest nanosecond count) because the platform's timed waits may
// turn a steady deadline into a system-clock one, and "system now + wait" must still fit.
inline constexpr std::chrono::nanoseconds kLongestWait = std::chrono::hours(24 * 365 * 100);

// A duration of any 64-bit unit clamped to [0, kLongestWait], compared in its own unit so that a
// count too large for nanoseconds never overflows on the way.
template <typename Period>
constexpr std::chrono::nanoseconds clampWait(std::chrono::duration<std::int64_t, Period> d) {
  using D = std::chrono::duration<std::int64_t, Period>;
  if (d <= D::zero()) return std::chrono::nanoseconds::zero();
  if (d >= std::chrono::duration_cast<D>(kLongestWait)) return kLongestWait;
  return std::chrono::duration_cast<std::chrono::nanoseconds>(d);
}

// Whole seconds from outside as a wait (negative counts as none).
constexpr std::chrono::nanoseconds secondsFromOutside(std::int64_t seconds) {
  return clampWait(std::chrono::seconds(seconds));
}

// `from` + `wait` (clamped first), saturating at the clock's last instant instead of wrapping.
template <typename Period>
SteadyClock::time_point deadlineAfter(std::chrono::duration<std::int64_t, Period> wait,
                                      SteadyClock::time_point from = SteadyClock::now()) {
  const auto d = std::chrono::duration_cast<SteadyClock::duration>(clampWait(wait));
  if (from.time_since_epoch() > SteadyClock::duration::zero() && d > SteadyClock::time_point::max() - from) {
    return SteadyClock::time_point::max();
  }
  return from + d;
}

}  // namespace lirato
