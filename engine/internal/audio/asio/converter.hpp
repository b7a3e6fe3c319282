#pragma once
// Turns 16-bit interleaved PCM from a pull source into frames of the device's channel count at
// the device's rate, by linear interpolation between neighbouring input frames. Input channel c
// always lands on output channel c; further output channels are silent. The source is read in
// blocks (one device buffer) so that it is called once per buffer, not once per frame.
// Channels that carry nothing but zeros in the frames at hand (a venue's unrouted or paused
// outputs) are written as zeros without interpolating: between two zeros the definition gives
// exactly 0. Used by one task only.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "audio/pcm.hpp"
#include "base/error.hpp"

namespace lirato::audio::asio {

class pcmConverter {
 public:
  pcmConverter(std::shared_ptr<Source> source, int inputChannels, int outputChannels, int inputRate, int outputRate,
               int blockFrames);

  // One output frame of outputChannels samples, or endOfStream() once the input is used up.
  Error ReadFrame(std::span<std::int16_t> out);

  // Up to out.size() / outputChannels frames at once, exactly as that many ReadFrame calls would
  // make them: the frames made, and the error that stopped it early (none when all were made).
  struct Frames {
    std::size_t made = 0;
    Error err;
  };
  Frames ReadFrames(std::span<std::int16_t> out);

  int inputRate() const { return inputRate_; }
  int outputRate() const { return outputRate_; }

 private:
  bool takeFrame(std::int16_t* frame);
  Error readSourceFrame(std::span<std::int16_t> frame);
  Error readNext();
  // Moves previous/next on until they surround the current position; endOfStream() past the end.
  Error advance();
  void interpolate(std::int16_t* out);
  // Notes the channels that may be non-zero from now on: those of the block just read and of
  // previous and next as they stand.
  void noteLiveChannels();

  std::shared_ptr<Source> source_;
  int inputChannels_, outputChannels_;
  int inputRate_, outputRate_;
  std::vector<std::byte> block_;  // room for the block's input frames
  std::size_t blockFrames_ = 0;   // frames now in block_
  std::size_t blockAt_ = 0;       // next frame of block_ to take
  Error pendingErr_;              // came with the last block; delivered after its frames
  std::vector<std::int16_t> previous_, next_;
  // previous_ and next_ as doubles, each converted once per input frame (next_'s doubles become
  // previous_'s when the frames move on), so the per-sample work is a multiply-add and the rounding.
  std::vector<double> previousD_, nextD_;
  bool previousStale_ = true, nextStale_ = true;
  // Runs of input channels [begin, end) that may be non-zero; every other input channel is 0 in
  // previous_, next_ and the rest of the block.
  struct run {
    std::size_t begin, end;
  };
  std::vector<run> live_;
  double position_ = 0;           // output position in input frames
  std::int64_t inputBase_ = 0;    // input frame number of previous_
  double step_;                   // inputRate / outputRate
  bool initialized_ = false, hasNext_ = false, done_ = false;
  bool validConfig_ = false;      // rates and channel counts make sense (checked once)
};

inline std::unique_ptr<pcmConverter> newPCMConverter(std::shared_ptr<Source> source, int inputChannels,
                                                     int outputChannels, int inputRate, int outputRate,
                                                     int blockFrames) {
  return std::make_unique<pcmConverter>(std::move(source), inputChannels, outputChannels, inputRate, outputRate,
                                        blockFrames);
}

}  // namespace lirato::audio::asio
