#include "audio/asio/converter.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "audio/rounding.hpp"

namespace lirato::audio::asio {
namespace {

// Interleaved samples, then `endErr`; optionally some stray bytes before the end.
class Samples : public Source {
 public:
  Samples(std::vector<std::int16_t> s, Error endErr = endOfStream(), std::size_t stray = 0) : endErr_(std::move(endErr)) {
    bytes_.resize(s.size() * 2 + stray);
    if (!s.empty()) std::memcpy(bytes_.data(), s.data(), s.size() * 2);  // little-endian host
  }
  ReadResult Read(std::span<std::byte> buf) override {
    ++reads;
    std::size_t n = std::min(buf.size(), bytes_.size() - at_);
    if (n == 0) return {0, endErr_};
    std::memcpy(buf.data(), bytes_.data() + at_, n);
    at_ += n;
    return {n, {}};
  }
  int reads = 0;

 private:
  std::vector<std::byte> bytes_;
  std::size_t at_ = 0;
  Error endErr_;
};

// Reads frames until an error; returns them flattened and the error.
std::pair<std::vector<std::int16_t>, Error> drain(pcmConverter& conv, int outChannels, int limit = 100000) {
  std::vector<std::int16_t> all, frame(static_cast<std::size_t>(outChannels));
  for (int i = 0; i < limit; ++i) {
    if (Error err = conv.ReadFrame(frame)) return {all, err};
    all.insert(all.end(), frame.begin(), frame.end());
  }
  return {all, Error("no end")};
}

TEST(PCMConverter, InterpolatesAndEnds) {
  struct Case {
    const char* name;
    std::vector<std::int16_t> input;
    int inRate, outRate;
    std::vector<std::int16_t> want;
  } cases[] = {
      {"half rate", {100, 200, 400}, 22050, 44100, {100, 150, 200, 300, 400, 400}},
      {"double rate skips every second", {1, 2, 3, 4, 5, 6}, 88200, 44100, {1, 3, 5}},
      {"equal rates pass through", {5, -7, 9}, 48000, 48000, {5, -7, 9}},
      {"halves away from zero", {2, 3}, 1, 2, {2, 3, 3, 3}},
      {"negative halves", {-2, -3}, 1, 2, {-2, -3, -3, -3}},
      {"single frame is held to its end", {42}, 44100, 48000, {42, 42}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pcmConverter conv(std::make_shared<Samples>(c.input), 1, 1, c.inRate, c.outRate, 2);
    auto [out, err] = drain(conv, 1);
    EXPECT_EQ(out, c.want);
    EXPECT_TRUE(isEndOfStream(err)) << err.text();
    std::int16_t frame[1];
    EXPECT_TRUE(isEndOfStream(conv.ReadFrame(frame))) << "stays ended";
  }
}

TEST(PCMConverter, StereoToEightChannelsAt48k) {
  std::vector<std::int16_t> in;
  for (int i = 0; i < 441; ++i) {
    in.push_back(static_cast<std::int16_t>(i * 10));
    in.push_back(static_cast<std::int16_t>(-i * 10));
  }
  pcmConverter conv(std::make_shared<Samples>(in), 2, 8, 44100, 48000, 64);
  auto [out, err] = drain(conv, 8);
  EXPECT_TRUE(isEndOfStream(err));
  // 441 input frames at 0.91875 input frames per output frame, plus the held last frame.
  ASSERT_EQ(out.size() % 8, 0u);
  EXPECT_EQ(out.size() / 8, 481u);
  for (std::size_t f = 0; f < out.size() / 8; ++f) {
    const double pos = std::min(static_cast<double>(f) * 0.91875, 440.0);
    ASSERT_NEAR(out[f * 8], pos * 10, 0.5 + 1e-9) << f;
    ASSERT_EQ(out[f * 8 + 1], -out[f * 8]) << f;
    for (std::size_t c = 2; c < 8; ++c) ASSERT_EQ(out[f * 8 + c], 0) << f;
  }
}

// The producer takes frames a buffer at a time; that path must give, sample for sample, what
// the definition gives frame by frame: position advanced by the step after every output frame,
// previous + (next − previous) × fraction in double, halves away from zero. A 64-channel venue
// at 44.1 → 48 kHz over full-scale noise, in blocks of uneven sizes, up to and past the end;
// also with channels that stay silent and channels that fall silent and sound again (zones
// that stop and start), whose zeros are not interpolated.
TEST(PCMConverter, BlocksGiveExactlyTheDefinedSamples) {
  constexpr int kChannels = 64;
  constexpr int kFrames = 1500;
  struct Case {
    const char* name;
    bool (*sounds)(int frame, int channel);
  } cases[] = {
      {"every channel sounds", [](int, int) { return true; }},
      {"every third channel silent", [](int, int c) { return c % 3 != 0; }},
      {"zones stop and start", [](int f, int c) { return (f / (37 + 11 * c)) % 2 == 0; }},
      {"one channel, in bursts", [](int f, int c) { return c == 40 && (f / 300) % 2 == 1; }},
      {"nothing sounds", [](int, int) { return false; }},
  };
  for (const Case& tc : cases) {
    for (const bool wide : {true, false}) {
      SCOPED_TRACE(::testing::Message() << tc.name << ", AVX2 " << wide);
#if LIRATO_AVX2_SAMPLES
      avx2::turnedOff().store(!wide);
#endif
      std::vector<std::int16_t> in(static_cast<std::size_t>(kChannels) * kFrames);
      std::uint32_t seed = 12345;
      for (std::size_t i = 0; i < in.size(); ++i) {
        seed = seed * 1664525u + 1013904223u;
        const bool sounds = tc.sounds(static_cast<int>(i / kChannels), static_cast<int>(i % kChannels));
        in[i] = sounds ? static_cast<std::int16_t>(seed >> 16) : std::int16_t{0};
      }
      if (tc.sounds(0, 0) && tc.sounds(1, 0)) {
        in[0] = -32768;  // the extremes, next to each other
        in[kChannels] = 32767;
      }

      // The definition, written out plainly.
      std::vector<std::int16_t> want;
      double position = 0;
      const double step = 44100.0 / 48000.0;
      for (;;) {
        auto base = static_cast<std::int64_t>(position);
        if (base > kFrames - 1) break;  // past the held last frame: the end
        const std::int64_t next = std::min<std::int64_t>(base + 1, kFrames - 1);
        const double fraction = position - static_cast<double>(base);
        for (int c = 0; c < kChannels; ++c) {
          const double a = in[static_cast<std::size_t>(base * kChannels + c)];
          const double b = in[static_cast<std::size_t>(next * kChannels + c)];
          const double v = std::round(a + (b - a) * fraction);
          want.push_back(static_cast<std::int16_t>(std::min(std::max(v, -32768.0), 32767.0)));
        }
        position += step;
      }

      pcmConverter conv(std::make_shared<Samples>(in), kChannels, kChannels, 44100, 48000, 256);
      std::vector<std::int16_t> got;
      Error end;
      for (std::size_t size : {1u, 255u, 256u, 7u, 1000u}) {
        for (;;) {
          // Stale samples from before in the caller's buffer must not show through.
          std::vector<std::int16_t> block(size * kChannels, 12345);
          auto [made, err] = conv.ReadFrames(block);
          got.insert(got.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(made * kChannels));
          if (err) {
            end = err;
            break;
          }
          if (got.size() > want.size() / 2 && size != 1000u) break;  // on to the next block size
        }
        if (end) break;
      }
      EXPECT_TRUE(isEndOfStream(end)) << end.text();
      ASSERT_EQ(got.size(), want.size());
      for (std::size_t i = 0; i < want.size(); ++i) ASSERT_EQ(got[i], want[i]) << "sample " << i;
      std::vector<std::int16_t> one(kChannels);
      EXPECT_TRUE(isEndOfStream(conv.ReadFrame(one))) << "stays ended";
    }
  }
#if LIRATO_AVX2_SAMPLES
  avx2::turnedOff().store(false);
#endif
}

// Channels beyond the input's stay silent whatever the caller's buffer held, and silent input
// channels between sounding ones too.
TEST(PCMConverter, SilentAndExtraChannelsAreZeroInTheCallersBuffer) {
  std::vector<std::int16_t> in;
  for (int i = 0; i < 600; ++i) {
    in.insert(in.end(), {0, static_cast<std::int16_t>(100 + i), 0, 0, static_cast<std::int16_t>(-i)});
  }
  pcmConverter conv(std::make_shared<Samples>(in), 5, 8, 48000, 48000, 64);
  std::vector<std::int16_t> block(8 * 600, -1);
  auto [made, err] = conv.ReadFrames(block);
  EXPECT_EQ(made, 600u);
  EXPECT_FALSE(err);
  for (std::size_t f = 0; f < made; ++f) {
    const auto i = static_cast<std::int16_t>(f);
    ASSERT_EQ(std::vector<std::int16_t>(block.begin() + static_cast<std::ptrdiff_t>(8 * f),
                                        block.begin() + static_cast<std::ptrdiff_t>(8 * f + 8)),
              (std::vector<std::int16_t>{0, static_cast<std::int16_t>(100 + i), 0, 0, static_cast<std::int16_t>(-i), 0,
                                         0, 0}))
        << "frame " << f;
  }
}

TEST(PCMConverter, ReadsTheSourceInBlocks) {
  auto src = std::make_shared<Samples>(std::vector<std::int16_t>(2 * 1000, 1));
  pcmConverter conv(src, 2, 2, 44100, 44100, 256);
  auto [out, err] = drain(conv, 2);
  EXPECT_EQ(out.size(), 2000u);
  EXPECT_TRUE(isEndOfStream(err));
  EXPECT_LE(src->reads, 6) << "about one read per 256 frames";
}

TEST(PCMConverter, Failures) {
  const Error boom("fallo de lectura");
  {
    pcmConverter conv(std::make_shared<Samples>(std::vector<std::int16_t>{1, 2, 3, 4}, endOfStream(), 3), 2, 2, 1, 1, 4);
    auto [out, err] = drain(conv, 2);
    EXPECT_EQ(err.text(), "PCM source returned a partial 4-byte frame");
    EXPECT_TRUE(out.empty());
  }
  {
    // An error that comes with a block is delivered after the block's frames.
    pcmConverter conv(std::make_shared<Samples>(std::vector<std::int16_t>{1, 2, 3}, boom), 1, 1, 1, 1, 8);
    auto [out, err] = drain(conv, 1);
    EXPECT_EQ(out, (std::vector<std::int16_t>{1, 2}));
    EXPECT_TRUE(err.sameAs(boom)) << err.text();
  }
  {
    pcmConverter conv(std::make_shared<Samples>(std::vector<std::int16_t>{}), 1, 1, 1, 1, 8);
    std::int16_t frame[1];
    EXPECT_TRUE(isEndOfStream(conv.ReadFrame(frame)));
  }
  struct Bad {
    int inCh, outCh, inRate, outRate;
    std::size_t frameLen;
  } bad[] = {{2, 2, 1, 1, 3}, {3, 2, 1, 1, 2}, {0, 2, 1, 1, 2}, {2, 2, 0, 1, 2}, {2, 2, 1, 0, 2}};
  for (const Bad& b : bad) {
    pcmConverter conv(std::make_shared<Samples>(std::vector<std::int16_t>(8, 1)), b.inCh, b.outCh, b.inRate, b.outRate, 4);
    std::vector<std::int16_t> frame(b.frameLen);
    EXPECT_EQ(conv.ReadFrame(frame).text(), "configuracion PCM del conversor invalida");
  }
}

}  // namespace
}  // namespace lirato::audio::asio
