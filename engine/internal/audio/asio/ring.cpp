#include "audio/asio/ring.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace lirato::audio::asio {

bool validRingCapacity(std::int64_t capacity, std::int64_t channels) {
  if (capacity < 1 || capacity > static_cast<std::int64_t>(kMaxRingFrames) || channels < 1) return false;
  return channels <= std::numeric_limits<std::int64_t>::max() / capacity;
}

frameRing::frameRing(std::uint64_t capacity, int channels)
    : data_(std::make_unique<std::int16_t[]>(static_cast<std::size_t>(capacity) * static_cast<std::size_t>(channels))),
      channels_(channels),
      capacity_(capacity) {}

std::uint64_t frameRing::Write(std::span<const std::int16_t> samples) {
  const auto ch = static_cast<std::size_t>(channels_);
  const std::uint64_t frames = samples.size() / ch;
  if (frames == 0) return 0;
  const std::uint64_t w = write_.load(std::memory_order_relaxed);  // only we write it
  const std::uint64_t r = read_.load(std::memory_order_acquire);   // slots before r are read out
  const std::uint64_t buffered = w - r;
  const std::uint64_t free = buffered >= capacity_ ? 0 : capacity_ - buffered;
  const std::uint64_t n = std::min(frames, free);

  // At most two contiguous runs: up to the end of the storage, then from its start.
  const std::uint64_t slot = w % capacity_;
  const std::uint64_t firstRun = std::min(n, capacity_ - slot);
  std::memcpy(data_.get() + slot * ch, samples.data(), static_cast<std::size_t>(firstRun) * ch * sizeof(std::int16_t));
  if (n > firstRun) {
    std::memcpy(data_.get(), samples.data() + firstRun * ch,
                static_cast<std::size_t>(n - firstRun) * ch * sizeof(std::int16_t));
  }
  write_.store(w + n, std::memory_order_release);  // publishes the copied frames
  if (frames > n) overflow_.fetch_add(frames - n, std::memory_order_relaxed);
  return n;
}

PlanarRead frameRing::ReadPlanarCount(std::span<const std::span<float>> outputs, float gain) {
  std::size_t frames = 0;
  bool uniform = true;  // every buffer has the same length: no per-sample length checks
  for (const std::span<float>& out : outputs) {
    if (frames != 0 && out.size() != frames) uniform = false;
    frames = std::max(frames, out.size());
  }
  // 2^-15 × gain in one factor gives every sample exactly what the two multiplies give, as long
  // as that factor is a normal float (scaling by a power of two is then exact); a gain so small
  // that it is not keeps the two.
  const float factor = gain * 0x1p-15f;
  const bool oneFactor = gain == 0.0f || std::fabs(factor) >= std::numeric_limits<float>::min();
  const std::uint64_t start = read_.load(std::memory_order_relaxed);  // only we write it
  std::uint64_t counter = start;
  // Frames known to be published: `write` is loaded again only when these run out, which is
  // the same as loading it for every frame, minus the cost.
  std::uint64_t published = write_.load(std::memory_order_acquire);
  const auto ringChannels = static_cast<std::size_t>(channels_);
  const std::size_t channels = std::min(outputs.size(), ringChannels);

  std::size_t f = 0;
  while (f < frames) {
    if (counter == published) {
      published = write_.load(std::memory_order_acquire);
      if (counter == published) break;
    }
    // The frames at hand that lie one after another in the storage, up to its end.
    const std::uint64_t slot = counter % capacity_;
    const auto run =
        static_cast<std::size_t>(std::min<std::uint64_t>({frames - f, published - counter, capacity_ - slot}));
    const std::int16_t* first = data_.get() + slot * ringChannels;
    if (uniform && oneFactor) {
      // One channel at a time: each output buffer is written front to back.
      for (std::size_t ch = 0; ch < channels; ++ch) {
        float* out = outputs[ch].data() + f;
        const std::int16_t* in = first + ch;
        for (std::size_t i = 0; i < run; ++i) out[i] = static_cast<float>(in[i * ringChannels]) * factor;
      }
      for (std::size_t ch = channels; ch < outputs.size(); ++ch) {
        std::fill_n(outputs[ch].data() + f, run, 0.0f);
      }
    } else {
      for (std::size_t i = 0; i < run; ++i) {
        const std::int16_t* frame = first + i * ringChannels;
        for (std::size_t ch = 0; ch < outputs.size(); ++ch) {
          const std::span<float>& out = outputs[ch];
          if (f + i >= out.size()) continue;
          out[f + i] = ch < ringChannels ? static_cast<float>(frame[ch]) * (1.0f / 32768.0f) * gain : 0.0f;
        }
      }
    }
    f += run;
    counter += run;
  }
  // The ring ran dry: silence for the rest, nothing repeated.
  bool underrun = false;
  if (f < frames) {
    underrun = true;
    for (const std::span<float>& out : outputs) {
      if (f < out.size()) std::fill(out.begin() + static_cast<std::ptrdiff_t>(f), out.end(), 0.0f);
    }
  }
  read_.store(counter, std::memory_order_release);  // hands the slots back to the producer
  return {counter - start, underrun};
}

std::uint64_t frameRing::Available() const {
  // `read` first: it never passes the `write` loaded after it, so the difference cannot wrap.
  const std::uint64_t r = read_.load(std::memory_order_acquire);
  return write_.load(std::memory_order_acquire) - r;
}

std::uint64_t frameRing::Free() const {
  const std::uint64_t available = Available();
  return available >= capacity_ ? 0 : capacity_ - available;
}

}  // namespace lirato::audio::asio
