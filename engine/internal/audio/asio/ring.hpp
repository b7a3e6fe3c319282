#pragma once
// The frame ring between the ASIO producer task and the driver's real-time callback: a
// fixed-size, lock-free queue of interleaved 16-bit frames for exactly one producer and one
// consumer. Each counter has one writer; the other side only loads it. The producer copies
// frames before it publishes `write` (release), the consumer loads `write` (acquire) before it
// reads them, and the same pairing on `read` hands slots back.

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>

namespace lirato::audio::asio {

inline constexpr std::uint64_t kMaxRingFrames = 1048576;

// Capacity from 1 to 1048576 frames, at least one channel, capacity × channels within int64.
bool validRingCapacity(std::int64_t capacity, std::int64_t channels);

struct PlanarRead {
  std::uint64_t frames = 0;  // frames taken from the ring
  bool underrun = false;     // the ring ran dry before the buffers were full
};

class frameRing {
 public:
  // A ring of `capacity` frames of `channels` samples, all zero. Both must pass validRingCapacity.
  frameRing(std::uint64_t capacity, int channels);

  frameRing(const frameRing&) = delete;
  frameRing& operator=(const frameRing&) = delete;

  // Producer only. Copies as many whole frames of `samples` as there is room for and returns
  // how many; the refused frames are added to the overflow count.
  std::uint64_t Write(std::span<const std::int16_t> samples);

  // Consumer only, real-time safe: no allocation, no lock. Fills every output buffer (one per
  // device channel) up to the longest one's length: buffered frames scaled by 2^-15 × gain,
  // channels the ring does not carry as 0.0, and silence once the ring is empty.
  PlanarRead ReadPlanarCount(std::span<const std::span<float>> outputs, float gain);

  std::uint64_t Available() const;
  std::uint64_t Free() const;
  std::uint64_t OverflowFrames() const { return overflow_.load(std::memory_order_relaxed); }
  int channels() const { return channels_; }
  std::uint64_t capacity() const { return capacity_; }

 private:
  std::unique_ptr<std::int16_t[]> data_;  // capacity × channels, interleaved by frame
  int channels_;
  std::uint64_t capacity_;
  std::atomic<std::uint64_t> read_{0};      // frames consumed since creation (consumer writes)
  std::atomic<std::uint64_t> write_{0};     // frames published since creation (producer writes)
  std::atomic<std::uint64_t> overflow_{0};  // frames refused since creation
};

inline std::unique_ptr<frameRing> newFrameRing(std::uint64_t capacity, int channels) {
  return std::make_unique<frameRing>(capacity, channels);
}

}  // namespace lirato::audio::asio
