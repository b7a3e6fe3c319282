#pragma once
// PCM sources for the output stream's tests: exact sample patterns and endless tones.

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <numbers>
#include <thread>
#include <vector>

#include "audio/pcm.hpp"

namespace lirato::audio::testing {

// Plays the given interleaved samples, then ends with `endErr` (end of stream by default).
class PatternSource : public Source {
 public:
  explicit PatternSource(std::vector<std::int16_t> samples, Error endErr = endOfStream())
      : samples_(std::move(samples)), endErr_(std::move(endErr)) {}
  ReadResult Read(std::span<std::byte> buf) override {
    const std::size_t total = samples_.size() * 2;
    const std::size_t n = std::min(buf.size() & ~std::size_t{1}, total - at_);
    if (n == 0) return {0, endErr_};
    std::memcpy(buf.data(), reinterpret_cast<const std::byte*>(samples_.data()) + at_, n);
    at_ += n;
    return {n, {}};
  }

 private:
  std::vector<std::int16_t> samples_;
  std::size_t at_ = 0;
  Error endErr_;
};

// An endless sine per channel (frequencies in Hz, amplitude in 16-bit units). Frames are
// computed as read, so a long run needs no memory.
class ToneSource : public Source {
 public:
  ToneSource(int rate, std::vector<double> frequencies, double amplitude = 8000)
      : rate_(rate), freqs_(std::move(frequencies)), amplitude_(amplitude) {}
  ReadResult Read(std::span<std::byte> buf) override {
    const std::size_t channels = freqs_.size();
    const std::size_t frames = buf.size() / (2 * channels);
    for (std::size_t f = 0; f < frames; ++f, ++frame_) {
      for (std::size_t c = 0; c < channels; ++c) {
        const double t = static_cast<double>(frame_) / rate_;
        const auto v =
            static_cast<std::int16_t>(std::lround(amplitude_ * std::sin(2 * std::numbers::pi * freqs_[c] * t)));
        std::memcpy(buf.data() + 2 * (f * channels + c), &v, 2);
      }
    }
    return {frames * 2 * channels, {}};
  }

 private:
  int rate_;
  std::vector<double> freqs_;
  double amplitude_;
  std::uint64_t frame_ = 0;
};

// Polls `pred` until it holds or `timeout` passes; for conditions other threads make true.
inline bool eventually(const std::function<bool()>& pred,
                       std::chrono::milliseconds timeout = std::chrono::milliseconds(10000)) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Energy of `samples` at `freq` (Goertzel), normalised so that a full-scale sine gives ~0.25.
inline double toneEnergy(const std::vector<float>& samples, double freq, double rate) {
  const double w = 2 * std::numbers::pi * freq / rate;
  const double coeff = 2 * std::cos(w);
  double s1 = 0, s2 = 0;
  for (float x : samples) {
    const double s0 = x + coeff * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  const double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
  const double n = static_cast<double>(samples.size());
  return power / (n * n);
}

}  // namespace lirato::audio::testing
