/*
 * Tests frameRing, which takes interleaved 16-bit frames with Write and gives them out through
 * ReadPlanarCount as one float buffer per channel, each sample scaled by 2^-15 and the gain. The
 * cases cover capacity limits, overflow counting, underrun silence, output channels beyond the
 * ring's, exact scaling of every sample value, order across the storage's end, reads that allocate
 * nothing, and one producer with one consumer thread.
 */
#include "audio/asio/ring.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <span>
#include <thread>
#include <vector>

#include "alloc_counter.hpp"

namespace lirato::audio::asio {
namespace {

// Interleaved frames whose samples count up from `first`, so each sample's position shows in its
// value; frames(3, 2) gives 1..6, frame 0 being {1, 2}.
std::vector<std::int16_t> frames(std::size_t count, int channels, std::int16_t first = 1) {
  std::vector<std::int16_t> s(count * static_cast<std::size_t>(channels));
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<std::int16_t>(first + static_cast<int>(i));
  return s;
}

// Float buffers prefilled with 99, so any sample a read fails to write shows up.
struct Planar {
  std::vector<std::vector<float>> buffers;
  std::vector<std::span<float>> spans;
  Planar(std::size_t channels, std::size_t frames, float fill = 99.0f) : buffers(channels, std::vector<float>(frames, fill)) {
    for (auto& b : buffers) spans.emplace_back(b);
  }
};

TEST(FrameRing, ValidCapacity) {
  struct Case {
    std::int64_t capacity, channels;
    bool ok;
  } cases[] = {{1, 1, true},        {1048576, 64, true}, {0, 2, false},
               {1048577, 2, false}, {-4, 2, false},      {8, 0, false}};
  // The limit holds on frames: 1048576 frames of 64 channels pass while 1048577 frames of only 2
  // fail; zero or negative capacity and zero channels fail.
  for (const Case& c : cases) EXPECT_EQ(validRingCapacity(c.capacity, c.channels), c.ok) << c.capacity << "x" << c.channels;
}

TEST(FrameRing, WriteAcceptsOnlyWhatFitsAndCountsTheRest) {
  frameRing ring(4, 2);
  EXPECT_EQ(ring.Write(frames(3, 2)), 3u);
  // Three of the four frames are taken, so only the first of these fits; the other two are dropped
  // and counted as overflow.
  EXPECT_EQ(ring.Write(frames(3, 2, 100)), 1u);
  EXPECT_EQ(ring.OverflowFrames(), 2u);
  EXPECT_EQ(ring.Available(), 4u);
  EXPECT_EQ(ring.Free(), 0u);
  EXPECT_EQ(ring.Write(std::vector<std::int16_t>{1}), 0u) << "half a frame is no frame";
  EXPECT_EQ(ring.OverflowFrames(), 2u);
}

TEST(FrameRing, UnderrunPlaysWhatIsBufferedThenSilence) {
  frameRing ring(512, 1);
  ring.Write(std::vector<std::int16_t>(100, 16384));
  Planar out(1, 256);
  PlanarRead got = ring.ReadPlanarCount(out.spans, 1.0f);
  EXPECT_EQ(got.frames, 100u);
  EXPECT_TRUE(got.underrun);
  // 16384 × 2^-15 at gain 1 is 0.5; the 156 frames past the buffered 100 are zeroed over the 99
  // fill.
  for (std::size_t f = 0; f < 256; ++f) ASSERT_EQ(out.buffers[0][f], f < 100 ? 0.5f : 0.0f) << f;
  EXPECT_EQ(ring.Available(), 0u);
  EXPECT_EQ(ring.Free(), 512u);
}

TEST(FrameRing, ChannelsBeyondTheRingAreSilentAndGainApplies) {
  frameRing ring(8, 2);
  ring.Write(std::vector<std::int16_t>{16384, -32768, 16384, -32768});
  Planar out(4, 2);
  PlanarRead got = ring.ReadPlanarCount(out.spans, 0.5f);
  EXPECT_EQ(got.frames, 2u);
  EXPECT_FALSE(got.underrun);
  // 16384 × 2^-15 × 0.5 gives 0.25 and -32768 × 2^-15 × 0.5 gives -0.5; channels 2 and 3 have no
  // ring channel and read as zeros.
  EXPECT_EQ(out.buffers[0], (std::vector<float>{0.25f, 0.25f}));
  EXPECT_EQ(out.buffers[1], (std::vector<float>{-0.5f, -0.5f}));
  EXPECT_EQ(out.buffers[2], (std::vector<float>{0.0f, 0.0f}));
  EXPECT_EQ(out.buffers[3], (std::vector<float>{0.0f, 0.0f}));
}

// Every 16-bit sample at gains of every kind, read across the end of the storage: each float is
// exactly the sample × 2^-15 × gain of the definition, also for a gain so small that 2^-15 × gain
// is no longer a normal float.
TEST(FrameRing, EverySampleScalesExactlyAsDefined) {
  for (float gain : {1.0f, 0.8f, 1.0f / 3.0f, 0.001f, 1e-36f, 0.0f, 32768.0f}) {
    SCOPED_TRACE(gain);
    // 65536 frames go through a 50000-frame ring in chunks of 30000, 30000 and 5536, so the second
    // chunk, at positions 30000 to 59999, is written and read across the storage's end.
    frameRing ring(50000, 2);
    std::vector<std::int16_t> all;
    for (int s = -32768; s <= 32767; ++s) {
      all.push_back(static_cast<std::int16_t>(s));
      all.push_back(static_cast<std::int16_t>(-1 - s));
    }
    std::size_t mismatches = 0, at = 0;
    while (at < all.size() / 2) {
      const std::size_t n = std::min<std::size_t>(30000, all.size() / 2 - at);
      ASSERT_EQ(ring.Write(std::span(all).subspan(2 * at, 2 * n)), n);
      Planar out(2, n);
      ASSERT_EQ(ring.ReadPlanarCount(out.spans, gain).frames, n);
      for (std::size_t f = 0; f < n; ++f) {
        for (std::size_t ch = 0; ch < 2; ++ch) {
          const float want = static_cast<float>(all[2 * (at + f) + ch]) * (1.0f / 32768.0f) * gain;
          if (out.buffers[ch][f] != want && ++mismatches <= 3) {
            ADD_FAILURE() << "sample " << all[2 * (at + f) + ch] << ": " << out.buffers[ch][f] << " vs " << want;
          }
        }
      }
      at += n;
    }
    EXPECT_EQ(mismatches, 0u);
  }
}

TEST(FrameRing, ShorterBuffersAreLeftAloneBeyondTheirLength) {
  frameRing ring(8, 2);
  ring.Write(frames(3, 2));
  Planar out(2, 3);
  out.buffers[1].resize(1);
  out.spans[1] = out.buffers[1];
  // Gain 32768 cancels the 2^-15 scale, so floats equal the raw samples. The second buffer holds
  // one float: it gets its first sample, 2, and nothing is written past it.
  EXPECT_EQ(ring.ReadPlanarCount(out.spans, 32768.0f).frames, 3u);
  EXPECT_EQ(out.buffers[0], (std::vector<float>{1, 3, 5}));
  EXPECT_EQ(out.buffers[1], (std::vector<float>{2}));
}

TEST(FrameRing, WrapsAroundInOrder) {
  // Capacity 5 with batches of 3 moves both positions by 3 each round, so most rounds wrap; gain
  // 32768 turns the floats back into the running counter.
  frameRing ring(5, 1);
  std::int16_t next = 0, expect = 0;
  for (int round = 0; round < 20; ++round) {
    std::vector<std::int16_t> batch(3);
    for (auto& s : batch) s = next++;
    ASSERT_EQ(ring.Write(batch), 3u);
    Planar out(1, 3);
    ASSERT_EQ(ring.ReadPlanarCount(out.spans, 32768.0f).frames, 3u);
    for (float v : out.buffers[0]) ASSERT_EQ(v, static_cast<float>(expect++));
  }
}

TEST(FrameRing, ReadPlanarCountAllocatesNothing) {
  frameRing ring(1024, 2);
  ring.Write(frames(600, 2));
  // 600 frames against 512-frame buffers: the first read takes 512, the second the remaining 88
  // and underruns, so both paths run inside the measured span.
  Planar out(8, 512);
  long before = lirato::testing::allocationCount();
  PlanarRead first = ring.ReadPlanarCount(out.spans, 0.8f);
  PlanarRead second = ring.ReadPlanarCount(out.spans, 0.8f);  // runs dry half way
  long after = lirato::testing::allocationCount();
  EXPECT_EQ(after - before, 0);
  EXPECT_EQ(first.frames + second.frames, 600u);
  EXPECT_TRUE(second.underrun);
  // The counter itself works: a vector allocates once.
  std::vector<int> probe(4);
  EXPECT_GT(lirato::testing::allocationCount(), after);
}

// One producer and one real consumer thread: every frame arrives once, in order, intact.
TEST(FrameRingConcurrency, ProducerAndConsumerThreads) {
  constexpr int kChannels = 3;
  constexpr std::uint64_t kFrames = 200000;
  frameRing ring(256, kChannels);
  std::thread producer([&] {
    std::uint64_t sent = 0;
    std::vector<std::int16_t> batch;
    while (sent < kFrames) {
      // Batches cycle from 1 to 97 frames and are cut to Free; as the only writer, the producer
      // sees free space only grow before it writes, so OverflowFrames stays 0.
      std::uint64_t n = std::min<std::uint64_t>(1 + sent % 97, kFrames - sent);
      n = std::min(n, ring.Free());
      if (n == 0) {
        std::this_thread::yield();
        continue;
      }
      batch.resize(n * kChannels);
      for (std::uint64_t i = 0; i < n; ++i) {
        // Values wrap at 30000 and channel c holds v - c, which stays in int16 range.
        auto v = static_cast<std::int16_t>((sent + i) % 30000);
        for (int c = 0; c < kChannels; ++c) batch[i * kChannels + static_cast<std::uint64_t>(c)] = static_cast<std::int16_t>(v - c);
      }
      sent += ring.Write(batch);
    }
  });
  std::uint64_t received = 0;
  bool intact = true;
  Planar out(kChannels, 64);
  // The loop ends at the first corrupted frame; a read of zero frames yields so the producer can
  // catch up.
  while (received < kFrames && intact) {
    PlanarRead got = ring.ReadPlanarCount(out.spans, 32768.0f);
    for (std::uint64_t f = 0; f < got.frames; ++f) {
      auto v = static_cast<float>((received + f) % 30000);
      for (int c = 0; c < kChannels; ++c) intact = intact && out.buffers[static_cast<std::size_t>(c)][f] == v - static_cast<float>(c);
    }
    received += got.frames;
    if (got.frames == 0) std::this_thread::yield();
  }
  producer.join();
  EXPECT_TRUE(intact);
  EXPECT_EQ(received, kFrames);
  EXPECT_EQ(ring.OverflowFrames(), 0u);
}

}  // namespace
}  // namespace lirato::audio::asio
