#pragma once
// How much of one channel's sound is a given tone, for the tests that record what an output
// stream delivered per channel.

#include <cmath>
#include <cstddef>
#include <vector>

namespace lirato::testing {

// Power of `freq` Hz in a channel of `rate` samples per second (Goertzel over blocks of
// `block` samples), relative to the channel's total power: near 1 for a pure tone of that
// frequency, near 0 for other tones. Blocks with a hole, `hole` samples or more of exact
// silence, count for nothing: silence before and after a song, or a buffer the stream missed
// on a busy machine, whose break would smear the tone over the block.
template <typename Sample>
double blockToneShare(const std::vector<Sample>& x, double freq, int rate, std::size_t block, std::size_t hole) {
  const double k = 2.0 * std::cos(2.0 * M_PI * freq / rate);
  double tone = 0, total = 0;
  for (std::size_t start = 0; start + block <= x.size(); start += block) {
    std::size_t zeros = 0;
    bool broken = false;
    for (std::size_t i = start; i < start + block && !broken; ++i) {
      zeros = x[i] == 0 ? zeros + 1 : 0;
      broken = zeros >= hole;
    }
    if (broken) continue;
    double s1 = 0, s2 = 0;
    for (std::size_t i = start; i < start + block; ++i) {
      const double s0 = static_cast<double>(x[i]) + k * s1 - s2;
      s2 = s1;
      s1 = s0;
      total += static_cast<double>(x[i]) * static_cast<double>(x[i]);
    }
    // A pure tone's Goertzel power is its energy times half the block length.
    tone += (s1 * s1 + s2 * s2 - k * s1 * s2) / (static_cast<double>(block) / 2.0);
  }
  return total == 0 ? 0 : tone / total;
}

}  // namespace lirato::testing
