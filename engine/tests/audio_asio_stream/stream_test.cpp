// The ASIO output stream over the real host: the test driver is installed in the process's
// driver table and opened by name, exactly as the engine opens a vendor's driver.
#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>

#include "asio_test_driver.hpp"
#include "audio/asio/output.hpp"
#include "base/log.hpp"
#include "sources.hpp"

namespace lirato::audio::asio {
namespace {

using audio::testing::eventually;
using audio::testing::PatternSource;
using audio::testing::ToneSource;
using lirato::testing::TestDriver;
using lirato::testing::TestDriverConfig;
using namespace std::chrono_literals;

// The format most cases use: 48 kHz, two channels, 16-bit integer samples.
constexpr PCMFormat kStereo48k{48000, 2, SampleFormatInt16};

TestDriverConfig manual() {
  TestDriverConfig c;
  c.pace = TestDriverConfig::Pace::Manual;
  return c;
}

// Every log line while alive.
class LogLines {
 public:
  // The capture is installed for the object's lifetime and may be called from other threads, hence
  // the lock.
  LogLines()
      : capture_([this](std::string_view line) {
          std::lock_guard lock(mu_);
          // Drop the "YYYY/MM/DD HH:MM:SS " stamp.
          lines_.emplace_back(line.size() > 20 ? line.substr(20) : line);
        }) {}
  // Returns a copy taken under the lock, so callers can scan it while new lines keep arriving.
  std::vector<std::string> lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }
  // Matches whole lines without their stamp; partial matches need lines().
  bool has(const std::string& text) {
    auto all = lines();
    return std::find(all.begin(), all.end(), text) != all.end();
  }

 private:
  std::mutex mu_;  // guards lines_
  std::vector<std::string> lines_;
  // Declared last, so it is built after mu_ and lines_ and destroyed before them, and its callback
  // never reaches a member that is gone.
  log::Capture capture_;
};

// A manual driver calls back only when the test fires it, so these outputs tolerate any silence
// of the callback unless a test asks otherwise.
std::shared_ptr<Output> newOutput(Config config) {
  // A failed NewOutput gives nullptr after a failed expectation, and callers assert on the
  // pointer.
  auto out = NewOutput(std::move(config));
  EXPECT_TRUE(out) << out.error().text();
  if (out) (*out)->setCallbackSilenceLimit(0ms);
  return out ? *out : nullptr;
}

// Diagnostics lives on the concrete stream type, and the reference cast throws std::bad_cast for
// any other Stream.
StreamDiagnostics diag(const std::shared_ptr<Stream>& s) { return dynamic_cast<stream&>(*s).Diagnostics(); }

// Float32 samples an output channel received.
std::vector<float> floats(const std::vector<unsigned char>& raw) {
  // Four bytes per sample; a trailing partial sample is dropped.
  std::vector<float> out(raw.size() / 4);
  if (!out.empty()) std::memcpy(out.data(), raw.data(), out.size() * 4);  // an empty vector's data() may be null
  return out;
}

// Builds interleaved 16-bit frames where frame f holds (f+1)×10 on even channels and (f+1)×-7 on
// odd ones, so frame 0 is 10, -7 and frame 1 is 20, -14. No sample is zero, so counts of nonzero
// samples equal counts of frames played.
std::vector<std::int16_t> ramp(int frames, int channels) {
  std::vector<std::int16_t> s;
  for (int f = 0; f < frames; ++f) {
    for (int c = 0; c < channels; ++c) s.push_back(static_cast<std::int16_t>((f + 1) * (c % 2 == 0 ? 10 : -7)));
  }
  return s;
}

// NewOutput checks the config itself before any driver is touched, and an empty expected text
// means the config is accepted. The sample rate must be 8000 to 384000, the buffer size 0 to 65536
// and the channels 0 to 64, with no negative count. Ring blocks must be 2 to 64, and white space
// alone is no driver name.
TEST(Config, ValidateTable) {
  struct Case {
    Config config;
    std::string expected;
  };
  const Case cases[] = {
      {{.DriverName = "T"}, ""},
      {{.DriverName = " \t"}, "ENGINE_ASIO_DRIVER es obligatorio para el backend ASIO"},
      {{.DriverName = "T", .SampleRate = 384000}, ""},
      {{.DriverName = "T", .SampleRate = 8000}, ""},
      {{.DriverName = "T", .SampleRate = 7999}, "sample rate ASIO fuera de rango: 7999"},
      {{.DriverName = "T", .SampleRate = 384001}, "sample rate ASIO fuera de rango: 384001"},
      {{.DriverName = "T", .BufferSize = -1}, "buffer size ASIO invalido: -1"},
      {{.DriverName = "T", .BufferSize = 65537}, "buffer size ASIO invalido: 65537"},
      {{.DriverName = "T", .BufferSize = 65536}, ""},
      {{.DriverName = "T", .Channels = 64}, ""},
      {{.DriverName = "T", .Channels = 65}, "cantidad de canales ASIO invalida: 65"},
      {{.DriverName = "T", .Channels = -1}, "cantidad de canales ASIO invalida: -1"},
      {{.DriverName = "T", .RingBlocks = 2}, ""},
      {{.DriverName = "T", .RingBlocks = 64}, ""},
      {{.DriverName = "T", .RingBlocks = 1}, "ring blocks ASIO debe estar entre 2 y 64: 1"},
      {{.DriverName = "T", .RingBlocks = 65}, "ring blocks ASIO debe estar entre 2 y 64: 65"},
  };
  for (const auto& c : cases) {
    auto out = NewOutput(c.config);
    // An accepted config compares as the empty string.
    EXPECT_EQ(out ? "" : out.error().text(), c.expected) << c.config.DriverName << " " << c.config.SampleRate;
  }
  // The driver name is trimmed of surrounding white space, and the ring defaults to 8 blocks.
  auto out = NewOutput({.DriverName = "  Focusrite USB ASIO \n"});
  ASSERT_TRUE(out);
  EXPECT_EQ((*out)->config().DriverName, "Focusrite USB ASIO");
  EXPECT_EQ((*out)->config().RingBlocks, 8);
  EXPECT_FALSE(IsSharedStereo(std::shared_ptr<audio::Output>(*out)));
}

// Covers every way Open can fail once the output exists. Each failure must close the driver it
// opened and log the "initialized: no" line with the same error text.
TEST(Open, FailuresCloseTheDriverAndAreLogged) {
  struct Case {
    const char* what;
    std::function<void(TestDriverConfig&)> setup;
    Config config;
    std::shared_ptr<Source> source;
    PCMFormat format;
    std::string expected;
  };
  auto src = std::make_shared<PatternSource>(ramp(10, 2));
  auto none = [](TestDriverConfig&) {};
  // "fewer than the source" asks for 1 channel for 2-channel PCM, and "rate missed" has the driver
  // land on 44100 after the set. In both buffer cases the size 384 fails the power-of-two rule,
  // and so does the driver's preferred 384, leaving no fallback. "capacity" gives 32768 × 64 =
  // 2097152 frames, which is refused.
  const Case cases[] = {
      {"no source",
       none,
       {},
       nullptr,
       kStereo48k,
       "formato PCM ASIO invalido: {SampleRate:48000 Channels:2 SampleFormat:1}"},
      {"sample format",
       none,
       {},
       src,
       {48000, 2, SampleFormat{0}},
       "formato PCM ASIO invalido: {SampleRate:48000 Channels:2 SampleFormat:0}"},
      {"rate",
       none,
       {},
       src,
       {0, 2, SampleFormatInt16},
       "formato PCM ASIO invalido: {SampleRate:0 Channels:2 SampleFormat:1}"},
      {"65 channels",
       none,
       {},
       src,
       {48000, 65, SampleFormatInt16},
       "formato PCM ASIO invalido: {SampleRate:48000 Channels:65 SampleFormat:1}"},
      {"fewer than the source",
       none,
       {.DriverName = "T", .Channels = 1},
       src,
       kStereo48k,
       "driver \"T\" ofrece 8 canales; PCM requiere 2 y se solicitaron 1"},
      {"driver too small",
       [](TestDriverConfig& c) { c.outputs = 2; },
       {.DriverName = "T", .Channels = 4},
       src,
       kStereo48k,
       "driver \"T\" ofrece 2 canales; PCM requiere 2 y se solicitaron 4"},
      {"rate refused",
       none,
       {.DriverName = "T", .SampleRate = 96000},
       src,
       kStereo48k,
       "driver ASIO \"T\" no soporta 96000 Hz: el driver no admite 96000 Hz"},
      {"rate not set",
       [](TestDriverConfig& c) { c.failures[abi::kSetSampleRate] = "reloj externo"; },
       {},
       src,
       kStereo48k,
       "configurar sample rate ASIO 48000: setSampleRate: reloj externo"},
      {"rate missed",
       [](TestDriverConfig& c) { c.landsOn = 44100; },
       {},
       src,
       kStereo48k,
       "el driver ASIO quedo en 44100 Hz; se solicitaron 48000 Hz"},
      {"buffer, and the driver's own preferred one too",
       [](TestDriverConfig& c) { c.preferred = 384; },
       {.DriverName = "T", .BufferSize = 384},
       src,
       kStereo48k,
       "buffer ASIO 384 no admitido por \"T\" (min=64 max=2048 preferido=384 granularidad=-1)"},
      {"the driver's preferred buffer, asked for with 0",
       [](TestDriverConfig& c) { c.preferred = 384; },
       {.DriverName = "T", .BufferSize = 0},
       src,
       kStereo48k,
       "buffer ASIO 384 no admitido por \"T\" (min=64 max=2048 preferido=384 granularidad=-1)"},
      {"capacity",
       [](TestDriverConfig& c) { c.max = 65536; },
       {.DriverName = "T", .BufferSize = 32768, .RingBlocks = 64},
       src,
       kStereo48k,
       "capacidad de ring buffer ASIO invalida: 2097152 frames"},
      {"start",
       [](TestDriverConfig& c) { c.failures[abi::kStart] = "reloj perdido"; },
       {},
       src,
       kStereo48k,
       "iniciar driver ASIO \"T\": start: reloj perdido"},
  };
  for (const auto& c : cases) {
    TestDriverConfig dc = manual();
    c.setup(dc);
    TestDriver d(dc);
    d.install("T");
    // Every case talks to driver T, so the name is forced whatever the case's config holds.
    Config config = c.config;
    config.DriverName = "T";
    auto out = newOutput(config);
    ASSERT_TRUE(out);
    // Created after newOutput, so only what Open logs is captured.
    LogLines log;
    auto s = out->Open(c.source, c.format);
    ASSERT_FALSE(s) << c.what;
    EXPECT_EQ(s.error().text(), c.expected) << c.what;
    // A bad format is the caller's fault; everything the driver refuses is the output's.
    EXPECT_EQ(isOutputFailure(s.error()), c.expected.rfind("formato PCM", 0) != 0) << c.what;
    EXPECT_EQ(d.liveObjects(), 0) << c.what << ": the driver must be closed";
    EXPECT_TRUE(log.has("ASIO driver initialized: no; driver=\"T\" error=" + c.expected)) << c.what;
  }
}

// A stored size the driver no longer takes (its panel now fixes another one) gives way to the
// driver's preferred size, and says so; 0 asks for the preferred size from the start.
TEST(Open, ARefusedStoredBufferFallsBackToTheDriversPreferredSize) {
  struct Case {
    const char* what;
    std::int64_t stored;
    std::int32_t min, max, preferred, granularity;
    std::int64_t used;
    std::optional<std::int64_t> refused;
  };
  // Traced: a stored 256 against a fixed 512 uses 512 and records the fallback {256, 512}. A
  // stored 300 fails the power-of-two rule and uses the preferred 128. A stored 0 takes 512 with
  // no fallback. 1024 passes and is used as stored.
  const Case cases[] = {
      {"fixed by the driver's panel", 256, 512, 512, 512, 0, 512, 256},
      {"off the driver's steps", 300, 64, 2048, 128, -1, 128, 300},
      {"automatic", 0, 512, 512, 512, 0, 512, std::nullopt},
      {"taken as stored", 1024, 64, 2048, 256, -1, 1024, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestDriverConfig dc = manual();
    // The comma operator sets all four driver sizes in one statement.
    dc.min = c.min, dc.max = c.max, dc.preferred = c.preferred, dc.granularity = c.granularity;
    TestDriver d(dc);
    d.install("T");
    auto out = newOutput({.DriverName = "T", .BufferSize = c.stored});
    LogLines log;
    auto s = out->Open(std::make_shared<ToneSource>(48000, std::vector<double>{440, 550}), kStereo48k);
    ASSERT_TRUE(s) << s.error().text();
    EXPECT_EQ(diag(*s).BufferSize, c.used);
    EXPECT_EQ(d.bufferSize(), c.used) << "what the driver's buffers were created with";
    // bufferFallback is set only when a stored size was refused, and holds the refused size and
    // the size used.
    const auto fallback = out->bufferFallback();
    EXPECT_EQ(fallback.has_value(), c.refused.has_value());
    if (fallback && c.refused) {
      EXPECT_EQ(*fallback, (audio::BufferFallback{*c.refused, c.used}));
    }
    EXPECT_TRUE(log.has("Buffer size: " + std::to_string(c.used) + " frames"));
    const std::string fellBack = "buffer ASIO " + std::to_string(c.stored) +
                                 " no admitido por \"T\"; se usa el preferido del driver (" +
                                 std::to_string(c.preferred) + ")";
    const std::string refusal = "buffer ASIO " + std::to_string(c.stored) +
                                " no admitido por \"T\" (min=" + std::to_string(c.min) +
                                " max=" + std::to_string(c.max) + " preferido=" + std::to_string(c.preferred) +
                                " granularidad=" + std::to_string(c.granularity) + ")";
    // The refusal and fallback lines appear only when the stored size was refused, and a stored 0
    // is never a refusal.
    EXPECT_EQ(log.has(refusal), c.refused.has_value());
    EXPECT_EQ(log.has(fellBack), c.refused.has_value());
    EXPECT_FALSE(out->Close());
  }
}

// Open logs its setup in this exact order. A second Open on the same output is refused while the
// first stream lives, and after Close every Open is refused.
TEST(Open, LogsTheSetupAndAllowsOneStreamOnly) {
  TestDriver d(manual());
  d.install("T");
  auto out = newOutput({.DriverName = "T", .Channels = 4});
  LogLines log;
  // With no sample rate in the config, the driver is set to the PCM's 44100 Hz, as the third log
  // line shows.
  auto s = out->Open(std::make_shared<PatternSource>(ramp(10, 2)), {44100, 2, SampleFormatInt16});
  ASSERT_TRUE(s) << s.error().text();
  const std::vector<std::string> expected = {
      "Audio backend: ASIO",
      "ASIO driver: T",
      "Sample rate: 44100 Hz (input PCM 44100 Hz)",
      "Buffer size: 256 frames",
      "Output channels: 4 opened (8 available); input channels: 0",
      "ASIO device output indices (zero-based): [0 1 2 3]",
      "PCM delivered to asio.Output: sample=int16le interleaved=true input_channels=2",
      "Driver initialized: yes",
  };
  // Whole-vector equality, so any extra or reordered line fails.
  EXPECT_EQ(log.lines(), expected);
  EXPECT_EQ(d.bufferSize(), 256);

  // Refused whatever its format, since only one stream per process is allowed.
  auto second = out->Open(std::make_shared<PatternSource>(ramp(10, 2)), kStereo48k);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().text(), "ASIO solo admite un stream de salida por proceso");
  EXPECT_EQ(d.liveObjects(), 1) << "the refused Open leaves the first driver alone";

  EXPECT_FALSE(out->Close());
  // A second Close reports nothing.
  EXPECT_FALSE(out->Close());
  EXPECT_EQ(d.liveObjects(), 0);
  auto closed = out->Open(std::make_shared<PatternSource>(ramp(10, 2)), kStereo48k);
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().text(), "salida ASIO cerrada");
}

TEST(Open, RateWithinHalfAHertzPassesAndRingHoldsTheConfiguredBlocks) {
  TestDriverConfig dc = manual();
  // The driver reports 48000.4 Hz after the set. That is within tolerance, unlike the 44100 of the
  // "rate missed" case.
  dc.landsOn = 48000.4;
  TestDriver d(dc);
  d.install("T");
  // 512-frame buffers times the default 8 ring blocks give a 4096-frame ring.
  auto out = newOutput({.DriverName = "T", .BufferSize = 512});
  auto s = out->Open(std::make_shared<ToneSource>(48000, std::vector<double>{440, 440}), kStereo48k);
  ASSERT_TRUE(s) << s.error().text();
  (*s)->Play();
  // Nobody consumes: the producer stops at capacity, 512 × 8 frames.
  EXPECT_TRUE(eventually([&] { return diag(*s).BufferedFrames == 4096; }));
  // The producer read exactly one ring's worth and dropped nothing.
  EXPECT_EQ(diag(*s).ProducerFrames, 4096u);
  EXPECT_EQ(diag(*s).OverflowFrames, 0u);
  EXPECT_FALSE((*s)->Err());
  EXPECT_FALSE(out->Close());
}

// Source channel k plays on device output k; the further outputs carry silence.
TEST(Stream, PlaysTheSourceOnItsChannelsAndSilenceBeyond) {
  TestDriver d(manual());
  d.install("T");
  auto out = newOutput({.DriverName = "T", .Channels = 4});
  // 512 frames, so two fires of the default 256-frame buffer play the whole pattern.
  const auto samples = ramp(512, 2);
  auto s = out->Open(std::make_shared<PatternSource>(samples), kStereo48k);
  ASSERT_TRUE(s);
  (*s)->Play();
  (*s)->SetVolume(0.5);
  // Waiting until all 512 frames are buffered means both fires play audio and neither underruns.
  ASSERT_TRUE(eventually([&] { return diag(*s).BufferedFrames == 512; }));
  d.fire(0);
  d.fire(1);
  const auto played = d.played();
  ASSERT_EQ(played.size(), 4u);
  const auto left = floats(played[0]), right = floats(played[1]);
  ASSERT_EQ(left.size(), 512u);
  for (std::size_t f = 0; f < 512; ++f) {
    // Each int16 sample is scaled by 2^-15 and then by the 0.5 volume, so frame 0's left 10 plays
    // as 10/32768 × 0.5.
    ASSERT_EQ(left[f], static_cast<float>(samples[2 * f]) * 0x1p-15f * 0.5f) << f;
    ASSERT_EQ(right[f], static_cast<float>(samples[2 * f + 1]) * 0x1p-15f * 0.5f) << f;
  }
  for (int ch : {2, 3}) {
    for (float v : floats(played[static_cast<std::size_t>(ch)])) ASSERT_EQ(v, 0.0f) << "channel " << ch;
  }
  const auto dg = diag(*s);
  // Counted per output channel: the two source channels played 512 nonzero samples each, and the
  // two extra channels none.
  EXPECT_EQ(dg.NonzeroSamples, (std::vector<std::uint64_t>{512, 512, 0, 0}));
  EXPECT_EQ(dg.ConsumedFrames, 512u);
  EXPECT_EQ(dg.UnderrunCalls, 0u);
  EXPECT_FALSE((*s)->IsPlaying()) << "the source ended and the ring is empty";
  EXPECT_FALSE(out->Close());
}

TEST(Stream, UnderrunPlaysWhatIsBufferedThenSilence) {
  TestDriver d(manual());
  d.install("T");
  auto out = newOutput({.DriverName = "T"});
  auto s = out->Open(std::make_shared<PatternSource>(ramp(100, 2)), kStereo48k);
  ASSERT_TRUE(s);
  (*s)->Play();
  // All 100 frames are buffered before the callback, which asks for 256.
  ASSERT_TRUE(eventually([&] { return diag(*s).BufferedFrames == 100; }));
  EXPECT_TRUE((*s)->IsPlaying()) << "frames are still buffered";
  d.fire(0);
  const auto left = floats(d.played()[0]);
  ASSERT_EQ(left.size(), 256u);
  for (std::size_t f = 0; f < 256; ++f) {
    // The first 100 frames play and the remaining 156 are silence.
    ASSERT_EQ(left[f] != 0.0f, f < 100) << f;
  }
  auto dg = diag(*s);
  EXPECT_EQ(dg.CallbackCalls, 1u);
  EXPECT_EQ(dg.CallbackFrames, 256u);
  EXPECT_EQ(dg.ConsumedFrames, 100u);
  // One callback that ran short of frames counts as one underrun.
  EXPECT_EQ(dg.UnderrunCalls, 1u);
  EXPECT_FALSE((*s)->Err()) << "an underrun is not an error";
  EXPECT_FALSE(out->Close());
}

TEST(Stream, PausedPlaysSilenceWithoutCountingUnderrunsAndVolumeZeroStillDrains) {
  TestDriver d(manual());
  d.install("T");
  auto out = newOutput({.DriverName = "T"});
  auto s = out->Open(std::make_shared<ToneSource>(48000, std::vector<double>{440, 550}), kStereo48k);
  ASSERT_TRUE(s);
  d.fire(0);  // created paused
  EXPECT_FALSE((*s)->IsPlaying());
  auto dg = diag(*s);
  EXPECT_EQ(dg.CallbackCalls, 1u);
  EXPECT_EQ(dg.UnderrunCalls, 0u);
  EXPECT_EQ(dg.ProducerFrames, 0u) << "the producer idles while paused";

  (*s)->Play();
  // 2048 is the default ring: 256-frame buffers times 8 blocks.
  ASSERT_TRUE(eventually([&] { return diag(*s).BufferedFrames == 2048; }));
  // Zero, negative and NaN volumes all play silence, yet each fire still takes a full 256 frames
  // from the ring.
  for (double silent : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN()}) {
    (*s)->SetVolume(silent);
    d.fire(1);
  }
  dg = diag(*s);
  EXPECT_EQ(dg.ConsumedFrames, 3u * 256u) << "the ring keeps draining at volume 0";
  // Two entries, one per output channel: with no Channels in the config, the output opens as many
  // channels as the PCM has.
  EXPECT_EQ(dg.NonzeroSamples, (std::vector<std::uint64_t>{0, 0}));
  for (const auto& ch : d.played()) {
    for (float v : floats(ch)) ASSERT_EQ(v, 0.0f);
  }
  (*s)->SetVolume(7.0);  // limited to 1
  // Waiting for the ring to refill means the next fire plays from a full ring.
  ASSERT_TRUE(eventually([&] { return diag(*s).BufferedFrames == 2048; }));
  d.fire(0);
  const auto left = floats(d.played()[0]);
  float peak = 0;
  // The last 256 samples are the ones from this fire.
  for (std::size_t f = left.size() - 256; f < left.size(); ++f) peak = std::max(peak, std::fabs(left[f]));
  EXPECT_GT(peak, 0.2f);
  // A 256-frame window of a 440 Hz tone at 48 kHz spans about 2.3 periods, so it reaches near the
  // ToneSource peak of 8000/32768 ≈ 0.244. Volume 7, limited to 1, cannot exceed that peak.
  EXPECT_LE(peak, 8000.0f / 32768.0f);

  ASSERT_TRUE(eventually([&] { return diag(*s).BufferedFrames == 2048; }));
  (*s)->Pause();
  d.fire(1);
  const auto after = floats(d.played()[0]);
  // While paused, this fire plays silence.
  for (std::size_t f = after.size() - 256; f < after.size(); ++f) ASSERT_EQ(after[f], 0.0f);
  EXPECT_EQ(diag(*s).BufferedFrames, 2048u) << "buffered frames stay while paused";
  EXPECT_FALSE(out->Close());
}

// A source that hands out nothing until the test opens its gate.
class GatedSource : public Source {
 public:
  // Wraps any source and holds its reads until open() is called.
  explicit GatedSource(std::shared_ptr<Source> inner) : inner_(std::move(inner)) {}
  ReadResult Read(std::span<std::byte> buf) override {
    std::unique_lock lock(mu_);
    // The predicate keeps a spurious wake-up from passing the gate.
    cv_.wait(lock, [&] { return open_; });
    // Unlocked before reading, so open() is never held up by a slow inner Read.
    lock.unlock();
    return inner_->Read(buf);
  }
  void open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  std::shared_ptr<Source> inner_;
  std::mutex mu_;  // guards open_
  std::condition_variable cv_;
  bool open_ = false;
};

// Play does not hand the driver an empty ring: until the producer has filled it, callbacks play
// silence, take nothing and count no underrun; the first one after that plays in full.
TEST(Stream, BecomesAudibleOnlyWithItsRingFilled) {
  TestDriver d(manual());
  d.install("T");
  auto out = newOutput({.DriverName = "T"});
  auto gated = std::make_shared<GatedSource>(std::make_shared<ToneSource>(48000, std::vector<double>{440, 550}));
  auto s = out->Open(gated, kStereo48k);
  ASSERT_TRUE(s);
  (*s)->Play();
  EXPECT_TRUE((*s)->IsPlaying()) << "told to play";
  d.fire(0);  // the producer is still waiting for its source
  for (const auto& ch : d.played()) {
    for (float v : floats(ch)) ASSERT_EQ(v, 0.0f);
  }
  auto dg = diag(*s);
  EXPECT_EQ(dg.UnderrunCalls, 0u);
  EXPECT_EQ(dg.ConsumedFrames, 0u);

  gated->open();
  // With the gate open, the producer fills the 2048-frame ring, and only then does a fire take
  // frames.
  ASSERT_TRUE(eventually([&] { return diag(*s).BufferedFrames == 2048; }));
  d.fire(1);
  dg = diag(*s);
  EXPECT_EQ(dg.UnderrunCalls, 0u);
  // The fire takes a full 256-frame buffer, not just the few frames that might have arrived first.
  EXPECT_EQ(dg.ConsumedFrames, 256u);
  EXPECT_EQ(dg.NonzeroSamples[0], 255u) << "the tone starts at 0, then plays every sample";
  EXPECT_FALSE(out->Close());
}

// A reset-request message and a sample rate change notice must both turn into the same error. That
// error stays even when a later message asks for another reset.
TEST(Stream, ResetRequestBecomesTheStickyError) {
  const std::string reset = "el driver ASIO solicito reinicializacion; reinicia el Engine para recuperar la salida";
  for (bool byRateChange : {false, true}) {
    TestDriver d(manual());
    d.install("T");
    auto out = newOutput({.DriverName = "T"});
    auto s = out->Open(std::make_shared<ToneSource>(48000, std::vector<double>{440, 550}), kStereo48k);
    ASSERT_TRUE(s);
    EXPECT_FALSE((*s)->Err());
    if (byRateChange) {
      d.sampleRateDidChange(44100);
    } else {
      // The host answers the reset request with 1.
      EXPECT_EQ(d.message(abi::kResetRequest, 0), 1);
    }
    EXPECT_EQ((*s)->Err().text(), reset);
    EXPECT_EQ((*s)->Err().text(), reset) << "sticky";
    // A buffer size change message also answers 1 but does not replace the first error.
    EXPECT_EQ(d.message(abi::kBufferSizeChange, 0), 1);
    EXPECT_EQ((*s)->Err().text(), reset) << "the first error stays";
    EXPECT_FALSE(out->Close());
  }
}

// A reset request, or a driver that stops calling back, fails the stream by itself (nobody asks
// Err here), is logged at once and once, and the activity report then says once that the
// output is stopped instead of repeating counters that no longer move.
TEST(Stream, FailuresAreNoticedLoggedOnceAndEndTheActivityLines) {
  struct Case {
    const char* name;
    bool resetRequest;  // otherwise the callback simply stops
    std::string text;
  };
  const Case cases[] = {
      {"reset", true, "el driver ASIO solicito reinicializacion; reinicia el Engine para recuperar la salida"},
      {"silence", false,
       "el driver ASIO dejo de llamar al callback durante 300 ms; reinicia el Engine para recuperar la salida"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestDriver d(manual());
    d.install("T");
    auto out = newOutput({.DriverName = "T"});
    // A short report interval makes activity lines come fast enough to see them stop.
    out->setReportInterval(20ms);
    // The reset case keeps the callback going, so only the request can fail it.
    out->setCallbackSilenceLimit(c.resetRequest ? 0ms : 300ms);
    LogLines log;
    auto s = out->Open(std::make_shared<ToneSource>(48000, std::vector<double>{440, 550}), kStereo48k);
    ASSERT_TRUE(s);
    (*s)->Play();
    // One callback only, so the stopped line reports callback_calls=1 in both cases.
    d.fire(0);
    if (c.resetRequest) {
      EXPECT_EQ(d.message(abi::kResetRequest, 0), 1);
    }

    const std::string failedLine = "ASIO stream failed: driver=\"T\" error=" + c.text;
    const std::string stoppedLine =
        "ASIO output stopped: driver=\"T\" callback_calls=1; no further activity lines until the engine restarts";
    // On a timeout, the failure message shows the last line logged.
    ASSERT_TRUE(eventually([&] { return log.has(stoppedLine); })) << (log.lines().empty() ? "" : log.lines().back());
    EXPECT_EQ((*s)->Err().text(), c.text);
    EXPECT_FALSE(out->Close());  // joins the report task: no line can follow
    const auto lines = log.lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), failedLine), 1);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), stoppedLine), 1);
    // No activity line may follow the stopped line.
    const auto stopped = std::find(lines.begin(), lines.end(), stoppedLine);
    EXPECT_EQ(
        std::count_if(stopped, lines.end(), [](const std::string& l) { return l.rfind("ASIO activity:", 0) == 0; }), 0);
  }
}

// Whatever ends the stream, its driver is stopped and its buffers released at once, before
// anyone closes the output: a dead stream must not leave a driver playing whatever is left in
// its buffers. From the failure on, every buffer the driver still asks for is silent.
TEST(Stream, FailureStopsTheDriverAtOnceAndSilencesEveryChannel) {
  enum class Trigger { ResetRequest, BufferSizeChange, RateChange, SilentCallback, SourceError };
  struct Case {
    const char* name;
    Trigger trigger;
    std::string stopFailure;  // the driver's text when its stop fails
    bool hangs;               // the driver's stop does not answer until the test lets it
    std::string stopLine;
  };
  // The line logged when the driver stops normally after a failure.
  const std::string stopped = "ASIO driver stopped after the failure: driver=\"T\"; buffers released";
  const Case cases[] = {
      {"reset request", Trigger::ResetRequest, "", false, stopped},
      {"buffer size change", Trigger::BufferSizeChange, "", false, stopped},
      {"rate change", Trigger::RateChange, "", false, stopped},
      {"silent callback", Trigger::SilentCallback, "", false, stopped},
      {"source error", Trigger::SourceError, "", false, stopped},
      {"stop refused", Trigger::ResetRequest, "ocupado", false,
       "ASIO driver refused to stop after the failure: driver=\"T\" error=stop ASIO: ocupado"},
      {"stop hangs", Trigger::ResetRequest, "", true,
       "ASIO driver did not stop within 50 ms after the failure: driver=\"T\"; its output stays silent"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::mutex gateMu;  // guards released
    std::condition_variable gate;
    bool released = false;
    TestDriverConfig dc = manual();
    if (c.hangs) {
      // Makes the driver's stop block until the test sets released.
      dc.onStop = [&] {
        std::unique_lock lock(gateMu);
        gate.wait(lock, [&] { return released; });
      };
    }
    // Gives the driver's stop its own failure text.
    if (!c.stopFailure.empty()) dc.failures[abi::kStop] = c.stopFailure;
    TestDriver d(dc);
    d.install("T");
    auto out = newOutput({.DriverName = "T", .Channels = 4});
    // Only the silent-callback case turns the silence check on.
    out->setCallbackSilenceLimit(c.trigger == Trigger::SilentCallback ? 300ms : 0ms);
    // Only the hanging driver is meant to miss the limit; the others get all the time a loaded
    // machine may need.
    out->setFailedStopLimit(c.hangs ? 50ms : 60000ms);
    LogLines log;
    std::shared_ptr<Source> source = std::make_shared<ToneSource>(48000, std::vector<double>{440, 550});
    // The source gives 300 frames and then the error, and the error itself ends the stream.
    if (c.trigger == Trigger::SourceError) source = std::make_shared<PatternSource>(ramp(300, 2), Error("disco roto"));
    auto s = out->Open(source, kStereo48k);
    ASSERT_TRUE(s);
    (*s)->Play();
    // A 300-frame source can never fill the 2048-frame ring, so that case skips the wait and the
    // fires before the failure.
    if (c.trigger != Trigger::SourceError) {
      ASSERT_TRUE(eventually([&] { return diag(*s).BufferedFrames == 2048; }));
      d.fire(0);
      d.fire(1);
      ASSERT_GT(diag(*s).NonzeroSamples[0], 0u) << "the tone played before the failure";
    }
    switch (c.trigger) {
      case Trigger::ResetRequest:
        EXPECT_EQ(d.message(abi::kResetRequest, 0), 1);
        break;
      case Trigger::BufferSizeChange:
        EXPECT_EQ(d.message(abi::kBufferSizeChange, 512), 1);
        break;
      case Trigger::RateChange:
        d.sampleRateDidChange(44100);
        break;
      case Trigger::SilentCallback:
      case Trigger::SourceError:
        break;  // time, or the producer, fails it
    }
    // Matches the start of the failure line, whatever its error text.
    auto failedLogged = [&] {
      for (const auto& l : log.lines()) {
        if (l.rfind("ASIO stream failed: driver=\"T\"", 0) == 0) return true;
      }
      return false;
    };
    ASSERT_TRUE(eventually(failedLogged));
    // Records the bytes each channel had played when the failure was logged; everything played
    // after that must be silent.
    std::vector<std::size_t> before;
    for (const auto& ch : d.played()) before.push_back(ch.size());

    ASSERT_TRUE(eventually([&] { return log.has(c.stopLine); })) << (log.lines().empty() ? "" : log.lines().back());
    // A hanging driver is still calling back here; any other one has stopped and fires nothing.
    d.fire(0);
    d.fire(1);
    const auto after = d.played();
    ASSERT_EQ(after.size(), 4u);
    for (std::size_t ch = 0; ch < after.size(); ++ch) {
      const auto samples = floats(after[ch]);
      if (c.hangs) {
        EXPECT_GT(after[ch].size(), before[ch]) << "the hanging driver went on calling back";
      }
      // Dividing before by 4 turns the byte count into a sample index.
      for (std::size_t i = before[ch] / 4; i < samples.size(); ++i) ASSERT_EQ(samples[i], 0.0f) << ch << ":" << i;
    }
    // Lets the hung stop return so the buffers can be released and the case can finish.
    if (c.hangs) {
      std::lock_guard lock(gateMu);
      released = true;
      gate.notify_all();
    }
    auto count = [&](const char* call) {
      const auto calls = d.calls();
      return std::count(calls.begin(), calls.end(), call);
    };
    // Polled, because the test's own calls do not make the release.
    ASSERT_TRUE(eventually([&] { return count("disposeBuffers") == 1; })) << "buffers released without a close";
    EXPECT_EQ(count("stop"), 1);
    EXPECT_EQ(count("Release"), 0) << "the driver stays loaded until the output closes";
    EXPECT_TRUE((*s)->Err()) << "the zones keep their error";
    // A source error fails the stream but is not counted as the output's failure, while every
    // driver-side trigger is.
    EXPECT_EQ(isOutputFailure((*s)->Err()), c.trigger != Trigger::SourceError);
    // Close finds the driver already stopped, so stop stays at one call and only the Release is
    // new.
    EXPECT_FALSE(out->Close()) << "nothing left to stop";
    EXPECT_EQ(count("stop"), 1);
    EXPECT_EQ(count("Release"), 1);
  }
}

TEST(Stream, SourceErrorIsKeptAfterItsFrames) {
  TestDriver d(manual());
  d.install("T");
  auto out = newOutput({.DriverName = "T"});
  const Error broken("disco roto");
  auto s = out->Open(std::make_shared<PatternSource>(ramp(300, 2), broken), kStereo48k);
  ASSERT_TRUE(s);
  (*s)->Play();
  // The producer meets the error after the pattern's frames, with no fire at all.
  ASSERT_TRUE(eventually([&] { return bool((*s)->Err()); }));
  // The source's error is wrapped with context and still matches the original through errors::is.
  EXPECT_EQ((*s)->Err().text(), "leer PCM para ASIO: disco roto");
  EXPECT_TRUE(errors::is((*s)->Err(), broken));
  // Every frame but the last plays: a frame is made once its successor has been read.
  EXPECT_EQ(diag(*s).BufferedFrames, 299u);
  EXPECT_FALSE(out->Close());
}

TEST(Stream, ActivityLineCarriesTheCounters) {
  TestDriver d(manual());
  d.install("T");
  // Three output channels for two-channel PCM, so the last one counts no nonzero samples.
  auto out = newOutput({.DriverName = "T", .Channels = 3});
  out->setReportInterval(20ms);
  LogLines log;
  auto s = out->Open(std::make_shared<PatternSource>(ramp(100, 2)), kStereo48k);
  ASSERT_TRUE(s);
  (*s)->Play();
  ASSERT_TRUE(eventually([&] { return diag(*s).BufferedFrames == 100; }));
  d.fire(0);
  // One 256-frame callback with 100 frames buffered gives 100 frames consumed, one underrun, an
  // empty ring and 100 nonzero samples on each source channel.
  const std::string expected =
      "ASIO activity: driver=\"T\" input_rate=48000 output_rate=48000 input_channels=2 output_channels=3 "
      "buffer_size=256 pcm_producer_frames=100 callback_calls=1 callback_frames=256 pcm_frames_consumed=100 "
      "underrun_callbacks=1 overflow_frames=0 ring_buffered_frames=0 nonzero_samples_per_channel=[100 100 0]";
  EXPECT_TRUE(eventually([&] { return log.has(expected); })) << (log.lines().empty() ? "" : log.lines().back());
  EXPECT_FALSE(out->Close());
}

// The driver's own thread at real-time pace, with the allocation count taken around every
// buffer switch on that thread.
TEST(RealTime, CallbackAllocatesNothingAndKeepsUp) {
  TestDriverConfig dc;  // real-time pace
  dc.preferred = 64;    // 1.3 ms buffers: many switches in little time
  // Every output channel uses the 24-bit type, so each switch converts samples on the driver's
  // thread.
  dc.outputType = kInt24LSB;
  TestDriver d(dc);
  d.install("T");
  // All 8 outputs are opened for a 2-channel source, so index 2 onward carries silence.
  auto out = newOutput({.DriverName = "T", .Channels = 8});
  auto s = out->Open(std::make_shared<ToneSource>(44100, std::vector<double>{440, 660}), {44100, 2, SampleFormatInt16});
  ASSERT_TRUE(s) << s.error().text();
  // 44100 Hz asked; the test driver accepts it.
  (*s)->Play();
  // Waits for 400 buffer switches on the driver's own thread.
  ASSERT_TRUE(d.waitSwitches(400, 20s));
  EXPECT_EQ(d.callbackAllocations(), 0);
  // The callback ran on the driver's thread, not the test's.
  EXPECT_NE(d.callbackThread(), std::this_thread::get_id());
  const auto dg = diag(*s);
  EXPECT_GT(dg.ConsumedFrames, 0u);
  EXPECT_GT(dg.NonzeroSamples[0], 0u);
  EXPECT_EQ(dg.NonzeroSamples[2], 0u);
  EXPECT_FALSE((*s)->Err());
  EXPECT_FALSE(out->Close());
  EXPECT_EQ(d.liveObjects(), 0);
}

}  // namespace
}  // namespace lirato::audio::asio
