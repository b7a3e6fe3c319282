#include "audio/asio/converter.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "audio/rounding.hpp"
#include "base/format.hpp"

namespace lirato::audio::asio {

namespace {
// Silences the output channels beyond the input's, a handful of samples per frame. Compilers
// like to turn such loops into a memset call, which costs more than the loop at this size.
#if defined(__GNUC__) && !defined(__clang__)
__attribute__((optimize("no-tree-loop-distribute-patterns")))
#endif
void zeroTail(std::int16_t* p, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) p[i] = 0;
}

// One interpolated frame: prev + (next − prev) × fraction per channel in double, to the nearest
// integer with halves away from zero, limited to 16 bits; four channels at a time where the
// processor allows.
#if LIRATO_AVX2_SAMPLES
LIRATO_TARGET_AVX2 std::size_t interpolateFrameAVX2(const double* prev, const double* next, double fraction,
                                                    std::int16_t* out, std::size_t channels) {
  const __m256d f = _mm256_set1_pd(fraction);
  std::size_t c = 0;
  for (; c + 8 <= channels; c += 8) {
    const __m256d p0 = _mm256_loadu_pd(prev + c), p1 = _mm256_loadu_pd(prev + c + 4);
    const __m256d v0 = _mm256_add_pd(p0, _mm256_mul_pd(_mm256_sub_pd(_mm256_loadu_pd(next + c), p0), f));
    const __m256d v1 = _mm256_add_pd(p1, _mm256_mul_pd(_mm256_sub_pd(_mm256_loadu_pd(next + c + 4), p1), f));
    avx2::storeSamples(avx2::roundToSample(v0), avx2::roundToSample(v1), out + c);
  }
  return c;  // channels done
}
#endif

void interpolateFrame(const double* prev, const double* next, double fraction, std::int16_t* out,
                      std::size_t channels) {
  std::size_t c = 0;
#if LIRATO_AVX2_SAMPLES
  if (avx2::available()) c = interpolateFrameAVX2(prev, next, fraction, out, channels);
#endif
#if LIRATO_SSE2_SAMPLES
  const __m128d f = _mm_set1_pd(fraction);
  for (; c + 4 <= channels; c += 4) {
    const __m128d p0 = _mm_loadu_pd(prev + c), p1 = _mm_loadu_pd(prev + c + 2);
    const __m128d v0 = _mm_add_pd(p0, _mm_mul_pd(_mm_sub_pd(_mm_loadu_pd(next + c), p0), f));
    const __m128d v1 = _mm_add_pd(p1, _mm_mul_pd(_mm_sub_pd(_mm_loadu_pd(next + c + 2), p1), f));
    sse2::storeSamples(sse2::roundToSample(v0), sse2::roundToSample(v1), out + c);
  }
#endif
  for (; c < channels; ++c) out[c] = roundToSample(prev[c] + (next[c] - prev[c]) * fraction);
}
}  // namespace

pcmConverter::pcmConverter(std::shared_ptr<Source> source, int inputChannels, int outputChannels, int inputRate,
                           int outputRate, int blockFrames)
    : source_(std::move(source)),
      inputChannels_(inputChannels),
      outputChannels_(outputChannels),
      inputRate_(inputRate),
      outputRate_(outputRate),
      step_(outputRate != 0 ? static_cast<double>(inputRate) / static_cast<double>(outputRate) : 0.0) {
  const auto channels = static_cast<std::size_t>(std::max(inputChannels, 0));
  block_.resize(static_cast<std::size_t>(std::max(blockFrames, 1)) * channels * 2);
  previous_.resize(channels);
  next_.resize(channels);
  previousD_.resize(channels);
  nextD_.resize(channels);
  live_.reserve(channels / 2 + 1);
  live_.push_back({0, channels});
  validConfig_ = step_ > 0 && inputChannels > 0 && inputChannels <= outputChannels;
}

// Takes the next frame of the current block, if there is one. This is the common case, kept
// free of error values so that it stays cheap per frame.
inline bool pcmConverter::takeFrame(std::int16_t* frame) {
  if (blockAt_ >= blockFrames_) return false;
  const std::size_t channels = static_cast<std::size_t>(inputChannels_);
  const std::byte* p = block_.data() + blockAt_ * channels * 2;
  std::memcpy(frame, p, channels * 2);
  littleEndian(frame, channels);
  if (++blockAt_ == blockFrames_) blockAt_ = blockFrames_ = 0;
  return true;
}

Error pcmConverter::readSourceFrame(std::span<std::int16_t> frame) {
  if (takeFrame(frame.data())) return {};
  // Block used up.
  if (pendingErr_) {
    Error err = std::move(pendingErr_);
    pendingErr_ = {};
    // Whole frames followed by the end: the short last block is an ordinary end.
    if (errors::is(err, unexpectedEndOfStream())) return endOfStream();
    return err;
  }
  const std::size_t frameBytes = static_cast<std::size_t>(inputChannels_) * 2;
  ReadResult r = readAtLeast(*source_, block_, block_.size());
  if (r.count % frameBytes != 0) return errorf("PCM source returned a partial %d-byte frame", frameBytes);
  blockFrames_ = r.count / frameBytes;
  blockAt_ = 0;
  if (blockFrames_ == 0) return r.err ? r.err : noProgress();
  pendingErr_ = std::move(r.err);
  noteLiveChannels();
  takeFrame(frame.data());
  return {};
}

// Reads a fresh `next`; at the end of the input `next` repeats `previous`.
Error pcmConverter::readNext() {
  if (takeFrame(next_.data())) {
    hasNext_ = true;
    return {};
  }
  Error err = readSourceFrame(next_);
  if (!err) {
    hasNext_ = true;
    return {};
  }
  if (!isEndOfStream(err)) return err;
  hasNext_ = false;
  next_ = previous_;
  return {};
}

void pcmConverter::noteLiveChannels() {
  // Any bit of a sample set anywhere in the block makes its channel live; previous_ and next_
  // may still hold frames of the block before.
  const auto channels = static_cast<std::size_t>(inputChannels_);
  std::uint16_t any[64] = {};
  if (channels > std::size(any)) return;  // more channels than are looked at: all stay live
  const std::byte* p = block_.data();
  for (std::size_t f = 0; f < blockFrames_; ++f, p += channels * 2) {
    for (std::size_t c = 0; c < channels; ++c) {
      std::uint16_t v;
      std::memcpy(&v, p + 2 * c, 2);
      any[c] = static_cast<std::uint16_t>(any[c] | v);
    }
  }
  live_.clear();
  for (std::size_t c = 0; c < channels; ++c) {
    if (any[c] == 0 && previous_[c] == 0 && next_[c] == 0) continue;
    if (!live_.empty() && live_.back().end == c) {
      live_.back().end = c + 1;
    } else {
      live_.push_back({c, c + 1});  // never more than channels / 2 + 1 runs: no allocation
    }
  }
  // A channel that comes back to life has doubles from before it went quiet.
  previousStale_ = nextStale_ = true;
}

Error pcmConverter::advance() {
  if (!initialized_) {
    if (Error err = readSourceFrame(previous_)) return err;
    if (Error err = readNext()) return err;
    initialized_ = true;
    previousStale_ = nextStale_ = true;
  }
  while (hasNext_ && position_ - static_cast<double>(inputBase_) >= 1) {
    previous_.swap(next_);
    previousD_.swap(nextD_);
    previousStale_ = nextStale_;
    nextStale_ = true;
    ++inputBase_;
    if (takeFrame(next_.data())) continue;  // the usual case: the block still has frames
    if (Error err = readNext()) return err;
  }
  if (!hasNext_ && position_ - static_cast<double>(inputBase_) >= 1) done_ = true;
  if (done_) return endOfStream();
  return {};
}

void pcmConverter::interpolate(std::int16_t* out) {
  const double fraction = position_ - static_cast<double>(inputBase_);
  std::size_t at = 0;  // first channel not yet written
  for (const run& r : live_) {
    if (previousStale_) {
      for (std::size_t c = r.begin; c < r.end; ++c) previousD_[c] = previous_[c];
    }
    if (nextStale_) {
      for (std::size_t c = r.begin; c < r.end; ++c) nextD_[c] = next_[c];
    }
    zeroTail(out + at, r.begin - at);
    interpolateFrame(previousD_.data() + r.begin, nextD_.data() + r.begin, fraction, out + r.begin, r.end - r.begin);
    at = r.end;
  }
  previousStale_ = nextStale_ = false;
  zeroTail(out + at, static_cast<std::size_t>(outputChannels_) - at);
  position_ += step_;
}

Error pcmConverter::ReadFrame(std::span<std::int16_t> out) {
  if (static_cast<std::int64_t>(out.size()) != outputChannels_ || !validConfig_) {
    return Error("configuracion PCM del conversor invalida");
  }
  if (Error err = advance()) return err;
  interpolate(out.data());
  return {};
}

pcmConverter::Frames pcmConverter::ReadFrames(std::span<std::int16_t> out) {
  Frames r;
  if (!validConfig_ || outputChannels_ <= 0 || out.size() % static_cast<std::size_t>(outputChannels_) != 0) {
    r.err = Error("configuracion PCM del conversor invalida");
    return r;
  }
  const auto channels = static_cast<std::size_t>(outputChannels_);
  const std::size_t frames = out.size() / channels;
  for (; r.made < frames; ++r.made) {
    if ((r.err = advance())) break;
    interpolate(out.data() + r.made * channels);
  }
  return r;
}

}  // namespace lirato::audio::asio
