// One buffer switch as the driver's thread runs it: the host zeroes the float buffers, the
// output stream's callback takes 256 frames of 64 channels from the ring (scaled by the volume,
// non-zero samples counted), and the host converts every channel to the driver's sample type.
// The producer refills the ring between iterations, outside the timing.
//
//   build/release/bin/asio_callback_bench
//
// Reported: time per buffer and, as a counter, its share of the buffer period at 48 kHz
// (256 frames = 5333 µs). Goal: at most 2 %.
#include <benchmark/benchmark.h>

#include <cstring>
#include <thread>

#include "asio_test_driver.hpp"
#include "audio/asio/output.hpp"
#include "base/log.hpp"

namespace {

using namespace lirato;
using namespace lirato::audio;

constexpr int kChannels = 64;
constexpr int kFrames = 256;
constexpr double kPeriodMicros = 1e6 * kFrames / 48000.0;

// One second of 64-channel PCM, played in a loop: every channel busy, cheap to produce.
class LoopSource : public Source {
 public:
  LoopSource() : data_(48000 * kChannels) {
    std::uint32_t x = 12345;
    for (auto& s : data_) {
      x = x * 1103515245u + 12345u;
      s = static_cast<std::int16_t>((x >> 16) & 0x3fff) - 0x2000;
    }
  }
  ReadResult Read(std::span<std::byte> buf) override {
    const std::size_t total = data_.size() * 2;
    std::size_t done = 0;
    while (done < buf.size()) {
      const std::size_t n = std::min(buf.size() - done, total - at_);
      std::memcpy(buf.data() + done, reinterpret_cast<const std::byte*>(data_.data()) + at_, n);
      done += n;
      at_ = (at_ + n) % total;
    }
    return {done, {}};
  }

 private:
  std::vector<std::int16_t> data_;
  std::size_t at_ = 0;
};

void BM_BufferSwitch(benchmark::State& state) {
  const auto type = static_cast<asio::SampleType>(state.range(0));
  log::Capture quiet([](std::string_view) {});
  testing::TestDriverConfig config;
  config.pace = testing::TestDriverConfig::Pace::Manual;
  config.outputs = kChannels;
  config.outputType = type;
  config.record = false;
  config.min = config.max = config.preferred = kFrames;
  config.granularity = 0;
  testing::TestDriver driver(config);
  driver.install("Bench");
  auto out = asio::NewOutput({.DriverName = "Bench", .Channels = kChannels});
  auto s = (*out)->Open(std::make_shared<LoopSource>(), {48000, kChannels, SampleFormatInt16});
  if (!s) {
    state.SkipWithError(s.error().text().c_str());
    return;
  }
  auto& stream = dynamic_cast<asio::stream&>(**s);
  (*s)->Play();
  (*s)->SetVolume(0.8);
  const asio::abi::callbacks* cbs = driver.hostCallbacks();
  int index = 0;
  for (auto _ : state) {
    state.PauseTiming();
    while (stream.Diagnostics().BufferedFrames < kFrames) std::this_thread::yield();
    state.ResumeTiming();
    cbs->bufferSwitch(index, 1);
    index ^= 1;
  }
  const auto d = stream.Diagnostics();
  state.counters["underruns"] = static_cast<double>(d.UnderrunCalls);
  state.counters["period_pct"] = benchmark::Counter(static_cast<double>(state.iterations()) * kPeriodMicros / 1e8,
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  (void)(*out)->Close();
}
BENCHMARK(BM_BufferSwitch)
    ->ArgName("type")
    ->Arg(asio::kFloat32LSB)
    ->Arg(asio::kInt32LSB)
    ->Arg(asio::kInt24LSB)
    ->Arg(asio::kInt16LSB)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
