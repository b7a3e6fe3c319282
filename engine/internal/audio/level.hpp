#pragma once
// A zone's signal level as people see it: the peak of its samples after its volume over about
// the last second, in dBFS. The audio thread that mixes the zone records the peak of each block
// it renders; any other thread reads the level without a lock.
//
// Time is the output's own frame count, not the wall clock: the mixing thread needs no clock
// call, and a zone that stops being mixed (paused, ended) falls silent as soon as the output
// has moved on by a second.

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <optional>

namespace lirato::audio {

class LevelMeter {
 public:
  // Peaks are kept in 1/64 of a 16-bit step, so a mixer working in floats keeps a sample below
  // one step apart from digital silence.
  static constexpr std::uint32_t kSubSteps = 64;
  static constexpr std::uint32_t kFullScale = 32768u * kSubSteps;

  // `rate`: the output's frames per second, the unit of the clock given to observe and peak.
  explicit LevelMeter(std::int64_t rate) : quarter_(rate >= 4 ? static_cast<std::uint64_t>(rate / 4) : 1u) {}

  // The peak of a block of 16-bit samples, in the meter's unit.
  static std::uint32_t fromSample(int magnitude) {
    const auto m = static_cast<std::uint32_t>(magnitude < 0 ? -magnitude : magnitude);
    return m >= 32768u ? kFullScale : m * kSubSteps;
  }
  static std::uint32_t fromFloat(float magnitude) {
    const float scaled = std::ceil(std::fabs(magnitude) * static_cast<float>(kSubSteps));
    return scaled >= static_cast<float>(kFullScale) ? kFullScale : static_cast<std::uint32_t>(scaled);
  }

  // The mixing thread (one writer at a time): the peak of a block rendered from output frame
  // `clock` on. Lock-free, allocates nothing.
  void observe(std::uint32_t peak, std::uint64_t clock) noexcept {
    const std::uint64_t q = clock / quarter_ + 1;  // 0 marks an unused slot
    std::atomic<std::uint64_t>& slot = slots_[q % kSlots];
    const std::uint64_t held = slot.load(std::memory_order_relaxed);
    if ((held >> kPeakBits) == q && (held & kPeakMask) >= peak) return;
    const std::uint64_t keep = (held >> kPeakBits) == q ? (held & kPeakMask) : 0;
    slot.store((q << kPeakBits) | (peak > keep ? peak : keep), std::memory_order_relaxed);
  }

  // Any thread: the highest peak of the current quarter second and the four before it at
  // output frame `clock`; 0 when they held only digital silence or nothing was mixed.
  std::uint32_t peak(std::uint64_t clock) const noexcept {
    const std::uint64_t now = clock / quarter_ + 1;
    std::uint32_t best = 0;
    for (const auto& slot : slots_) {
      const std::uint64_t held = slot.load(std::memory_order_relaxed);
      const std::uint64_t q = held >> kPeakBits;
      if (q == 0 || q > now || q + (kSlots - 1) < now) continue;
      best = std::max(best, static_cast<std::uint32_t>(held & kPeakMask));
    }
    return best;
  }

  // A peak in dBFS rounded to one decimal, within -120.0 and 0.0; nothing for silence.
  static std::optional<double> dbfs(std::uint32_t peak) {
    if (peak == 0) return std::nullopt;
    double db = 20.0 * std::log10(static_cast<double>(peak) / static_cast<double>(kFullScale));
    db = std::round(db * 10.0) / 10.0;
    if (db < -120.0) db = -120.0;
    if (!(db < 0.0)) db = 0.0;  // also turns -0.0 into 0.0
    return db;
  }

 private:
  static constexpr std::size_t kSlots = 5;
  static constexpr unsigned kPeakBits = 22;  // kFullScale is 2^21
  static constexpr std::uint64_t kPeakMask = (std::uint64_t{1} << kPeakBits) - 1;
  static_assert(kFullScale <= kPeakMask);

  std::uint64_t quarter_;  // frames per quarter second
  std::array<std::atomic<std::uint64_t>, kSlots> slots_{};
};

// Optional ability of a Stream: the level of what it sounds (see LevelMeter), or nothing
// while it held only digital silence. Asked through levelOf.
class LevelSource {
 public:
  virtual ~LevelSource() = default;
  virtual std::optional<double> LevelDBFS() = 0;
};

}  // namespace lirato::audio
