#include "audio/asio/converter.hpp"

#include <algorithm>
#include <cmath>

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
// integer with halves away from zero, limited to 16 bits. Limiting first changes nothing (the
// limits are whole numbers); v − trunc(v) is then exact in double, so comparing it with ±0.5
// decides halves exactly. Written as one straight loop without branches or calls so that the
// compiler turns it into vector instructions (a 64-channel frame is 64 independent samples).
void interpolateFrame(const double* prev, const double* next, double fraction, std::int16_t* out,
                      std::size_t channels) {
  for (std::size_t c = 0; c < channels; ++c) {
    double v = prev[c] + (next[c] - prev[c]) * fraction;
    v = v < -32768.0 ? -32768.0 : v;
    v = v > 32767.0 ? 32767.0 : v;
    int whole = static_cast<int>(v);
    const double rest = v - static_cast<double>(whole);
    whole += static_cast<int>(rest >= 0.5) - static_cast<int>(rest <= -0.5);
    out[c] = static_cast<std::int16_t>(whole);
  }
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
  validConfig_ = step_ > 0 && inputChannels > 0 && inputChannels <= outputChannels;
}

// Takes the next frame of the current block, if there is one. This is the common case, kept
// free of error values so that it stays cheap per frame.
inline bool pcmConverter::takeFrame(std::int16_t* frame) {
  if (blockAt_ >= blockFrames_) return false;
  const std::size_t channels = static_cast<std::size_t>(inputChannels_);
  const std::byte* p = block_.data() + blockAt_ * channels * 2;
  for (std::size_t c = 0; c < channels; ++c, p += 2) {
    frame[c] = static_cast<std::int16_t>(
        static_cast<std::uint16_t>(std::to_integer<unsigned>(p[0]) | (std::to_integer<unsigned>(p[1]) << 8)));
  }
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

Error pcmConverter::advance() {
  if (!initialized_) {
    if (Error err = readSourceFrame(previous_)) return err;
    if (Error err = readNext()) return err;
    initialized_ = true;
    stale_ = true;
  }
  while (hasNext_ && position_ - static_cast<double>(inputBase_) >= 1) {
    previous_.swap(next_);
    ++inputBase_;
    stale_ = true;
    if (takeFrame(next_.data())) continue;  // the usual case: the block still has frames
    if (Error err = readNext()) return err;
  }
  if (!hasNext_ && position_ - static_cast<double>(inputBase_) >= 1) done_ = true;
  if (done_) return endOfStream();
  return {};
}

void pcmConverter::interpolate(std::int16_t* out) {
  const auto inputs = static_cast<std::size_t>(inputChannels_);
  if (stale_) {
    for (std::size_t c = 0; c < inputs; ++c) {
      previousD_[c] = previous_[c];
      nextD_[c] = next_[c];
    }
    stale_ = false;
  }
  const double fraction = position_ - static_cast<double>(inputBase_);
  interpolateFrame(previousD_.data(), nextD_.data(), fraction, out, inputs);
  zeroTail(out + inputs, static_cast<std::size_t>(outputChannels_) - inputs);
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
