#include "audio/asio/converter.hpp"

#include <algorithm>
#include <cmath>

#include "base/format.hpp"

namespace lirato::audio::asio {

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
}

Error pcmConverter::readSourceFrame(std::span<std::int16_t> frame) {
  const std::size_t frameBytes = static_cast<std::size_t>(inputChannels_) * 2;
  if (blockAt_ >= blockFrames_) {
    if (pendingErr_) {
      Error err = std::move(pendingErr_);
      pendingErr_ = {};
      // Whole frames followed by the end: the short last block is an ordinary end.
      if (errors::is(err, unexpectedEndOfStream())) return endOfStream();
      return err;
    }
    ReadResult r = readAtLeast(*source_, block_, block_.size());
    if (r.count % frameBytes != 0) return errorf("PCM source returned a partial %d-byte frame", frameBytes);
    blockFrames_ = r.count / frameBytes;
    blockAt_ = 0;
    if (blockFrames_ == 0) return r.err ? r.err : noProgress();
    pendingErr_ = std::move(r.err);
  }
  const std::byte* p = block_.data() + blockAt_ * frameBytes;
  for (std::size_t c = 0; c < frame.size(); ++c, p += 2) {
    frame[c] = static_cast<std::int16_t>(
        static_cast<std::uint16_t>(std::to_integer<unsigned>(p[0]) | (std::to_integer<unsigned>(p[1]) << 8)));
  }
  if (++blockAt_ == blockFrames_) blockAt_ = blockFrames_ = 0;
  return {};
}

// Reads a fresh `next`; at the end of the input `next` repeats `previous`.
Error pcmConverter::readNext() {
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

Error pcmConverter::ReadFrame(std::span<std::int16_t> out) {
  if (static_cast<std::int64_t>(out.size()) != outputChannels_ || !(step_ > 0) || inputChannels_ <= 0 ||
      inputChannels_ > outputChannels_) {
    return Error("configuracion PCM del conversor invalida");
  }
  if (!initialized_) {
    if (Error err = readSourceFrame(previous_)) return err;
    if (Error err = readNext()) return err;
    initialized_ = true;
  }
  while (hasNext_ && position_ - static_cast<double>(inputBase_) >= 1) {
    previous_.swap(next_);
    ++inputBase_;
    if (Error err = readNext()) return err;
  }
  if (!hasNext_ && position_ - static_cast<double>(inputBase_) >= 1) done_ = true;
  if (done_) return endOfStream();

  const double fraction = position_ - static_cast<double>(inputBase_);
  const auto channels = static_cast<std::size_t>(inputChannels_);
  for (std::size_t c = 0; c < channels; ++c) {
    const double prev = previous_[c];
    double v = std::round(prev + (static_cast<double>(next_[c]) - prev) * fraction);  // halves away from zero
    v = std::clamp(v, -32768.0, 32767.0);
    out[c] = static_cast<std::int16_t>(v);
  }
  std::fill(out.begin() + static_cast<std::ptrdiff_t>(channels), out.end(), std::int16_t{0});
  position_ += step_;
  return {};
}

}  // namespace lirato::audio::asio
