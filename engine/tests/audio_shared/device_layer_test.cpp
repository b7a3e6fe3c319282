// The shared output over a stand-in device layer, in this process: a device that the test
// pulls by hand, that can vanish or simply stop calling back, which no sound card here does on
// cue. The zones open through the router in direct mode, as the engine opens them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <mutex>
#include <numbers>
#include <thread>
#include <vector>

#include "audio/mixer/router.hpp"
#include "audio/shared/output.hpp"
#include "base/log.hpp"

namespace lirato::audio::shared {
namespace {

using namespace std::chrono_literals;

// What the test holds of the stand-in device; the output owns the layer itself.
struct FakeDevice {
  std::mutex mu;  // the layer's lock: held around every pull, as the library holds its own
  FillFn fill = nullptr;
  void* userdata = nullptr;
  PCMFormat format{};
  int frames = 0;
  std::string lostText;  // guarded by mu
  std::vector<std::int16_t> last;  // what the last pull played; guarded by mu

  // One callback of `frames` frames; false before the device was opened.
  bool pull(int n) {
    std::lock_guard lock(mu);
    if (!fill) return false;
    std::vector<std::uint8_t> buf(static_cast<std::size_t>(n * format.Channels) * 2);
    fill(userdata, buf.data(), static_cast<int>(buf.size()));
    last.resize(buf.size() / 2);
    std::memcpy(last.data(), buf.data(), buf.size());  // little-endian host
    return true;
  }
  // Pulls `seconds` of sound in device buffers.
  void play(double seconds) {
    const int total = static_cast<int>(seconds * format.SampleRate);
    for (int done = 0; done < total; done += frames) pull(frames);
  }
  void vanish(std::string text) {
    std::lock_guard lock(mu);
    lostText = std::move(text);
  }
};

class FakeLayer : public deviceLayer {
 public:
  explicit FakeLayer(std::shared_ptr<FakeDevice> d) : d_(std::move(d)) {}
  Error open(const PCMFormat& format, int frames, FillFn fill, void* userdata) override {
    std::lock_guard lock(d_->mu);
    d_->format = format;
    d_->frames = frames;
    d_->fill = fill;
    d_->userdata = userdata;
    return {};
  }
  void lock() override { d_->mu.lock(); }
  void unlock() override { d_->mu.unlock(); }
  std::string lost() override {
    std::lock_guard lock(d_->mu);
    return d_->lostText;
  }

 private:
  std::shared_ptr<FakeDevice> d_;
};

// An endless sine of the given peak on both channels.
class Sine : public Source {
 public:
  explicit Sine(double amplitude) : amplitude_(amplitude) {}
  ReadResult Read(std::span<std::byte> buf) override {
    const std::size_t frames = buf.size() / 4;
    for (std::size_t f = 0; f < frames; ++f, ++n_) {
      const auto v = static_cast<std::int16_t>(
          std::lround(amplitude_ * std::sin(2 * std::numbers::pi * 1000.0 * static_cast<double>(n_) / 44100.0)));
      std::memcpy(buf.data() + 4 * f, &v, 2);
      std::memcpy(buf.data() + 4 * f + 2, &v, 2);
    }
    return {frames * 4, {}};
  }

 private:
  double amplitude_;
  std::uint64_t n_ = 0;
};

// The same left and right sample, endlessly.
class Constant : public Source {
 public:
  Constant(std::int16_t left, std::int16_t right) : frame_{left, right} {}
  ReadResult Read(std::span<std::byte> buf) override {
    const std::size_t frames = buf.size() / 4;
    for (std::size_t f = 0; f < frames; ++f) std::memcpy(buf.data() + 4 * f, frame_, 4);
    return {frames * 4, {}};
  }

 private:
  std::int16_t frame_[2];
};

constexpr PCMFormat kCD{44100, 2, SampleFormatInt16};

// Log lines that start with `prefix` (after the time stamp), while alive.
class LogLines {
 public:
  explicit LogLines(std::string prefix)
      : prefix_(std::move(prefix)), capture_([this](std::string_view line) {
          if (line.size() > 20 && line.substr(20).rfind(prefix_, 0) == 0) {
            std::lock_guard lock(mu_);
            lines_.emplace_back(line.substr(20));
          }
        }) {}
  std::vector<std::string> lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }

 private:
  std::string prefix_;
  std::mutex mu_;  // guards lines_
  std::vector<std::string> lines_;
  log::Capture capture_;
};

bool eventually(const std::function<bool()>& pred, std::chrono::seconds limit = 20s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// A lost device or a callback that no longer comes: every zone reports the loss with the text
// that says a restart cures it, the log says it once, and it stays (a new Open refuses too).
TEST(SharedDevice, ALostDeviceFailsEveryZoneAndIsLoggedOnce) {
  struct Case {
    const char* name;
    bool vanishes;  // otherwise the callback stops coming
    std::string cause;
  };
  const Case cases[] = {
      {"vanished", true, "el dispositivo fue retirado"},
      {"silent", false, "el dispositivo dejo de llamar al callback durante 1000 ms"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogLines log("Salida de audio detenida:");
    auto dev = std::make_shared<FakeDevice>();
    auto router = mixer::New(NewOutputOn(std::make_unique<FakeLayer>(dev)));
    auto a = router->OutputForZone("a")->Open(std::make_shared<Sine>(8000), kCD);
    ASSERT_TRUE(a) << a.error().text();
    auto b = router->OutputForZone("b")->Open(std::make_shared<Sine>(8000), kCD);
    ASSERT_TRUE(b) << b.error().text();
    (*a)->Play();
    (*b)->Play();
    EXPECT_EQ(dev->frames, 2048);
    dev->play(0.1);
    EXPECT_FALSE((*a)->Err());
    EXPECT_FALSE((*b)->Err());

    if (c.vanishes) dev->vanish(c.cause);
    ASSERT_TRUE(eventually([&] { return bool((*a)->Err()); }));
    const std::string text = "salida de audio: salida Oto perdida: " + c.cause + "; reinicie el proceso";
    EXPECT_EQ((*a)->Err().text(), text);
    EXPECT_EQ((*b)->Err().text(), text);
    dev->vanish("");
    dev->play(0.1);
    EXPECT_EQ((*a)->Err().text(), text) << "a lost device stays lost";
    auto later = router->OutputForZone("c")->Open(std::make_shared<Sine>(8000), kCD);
    ASSERT_FALSE(later);
    EXPECT_EQ(later.error().text(), text);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"Salida de audio detenida: salida Oto perdida: " + c.cause +
                                                    "; reinicie el proceso"});
    EXPECT_FALSE(router->Close());
  }
}

TEST(SharedDevice, AClosedOutputRefusesAndSaysSoOnce) {
  LogLines log("Salida de audio detenida:");
  auto dev = std::make_shared<FakeDevice>();
  auto out = NewOutputOn(std::make_unique<FakeLayer>(dev));
  EXPECT_FALSE(out->Close());
  for (int i = 0; i < 2; ++i) {
    auto s = out->Open(std::make_shared<Sine>(8000), kCD);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().text(), "salida Oto cerrada; reinicie el proceso");
  }
  EXPECT_EQ(log.lines(), std::vector<std::string>{"Salida de audio detenida: salida Oto cerrada; reinicie el proceso"});
}

// The level of each voice after its volume, over the last second of the device's own time.
// The voices are summed with their volumes in float, then rounded to the nearest integer with
// halves away from zero and limited to 16 bits.
TEST(SharedDevice, MixesTheVoicesWithTheirVolumesRoundingHalvesAwayFromZero) {
  struct Voice {
    std::int16_t left, right;
    double volume;
  };
  struct Case {
    const char* name;
    std::vector<Voice> voices;
    std::int16_t left, right;
  } cases[] = {
      {"one voice, halves", {{3, -3, 0.5}}, 2, -2},
      {"two voices add up to a half", {{1, -1, 0.25}, {1, -1, 0.25}}, 1, -1},
      {"a hair below a half", {{1, -1, 0.4999}}, 0, 0},
      {"limited at both ends", {{30000, -30000, 1.0}, {30000, -30000, 1.0}}, 32767, -32768},
      {"silent volume", {{12345, -12345, 0.0}, {7, 8, 1.0}}, 7, 8},
      {"full scale", {{-32768, 32767, 1.0}}, -32768, 32767},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto dev = std::make_shared<FakeDevice>();
    auto output = NewOutputOn(std::make_unique<FakeLayer>(dev));
    std::vector<std::shared_ptr<Stream>> streams;
    for (const Voice& v : c.voices) {
      auto s = output->Open(std::make_shared<Constant>(v.left, v.right), kCD);
      ASSERT_TRUE(s) << s.error().text();
      (*s)->SetVolume(v.volume);
      (*s)->Play();
      streams.push_back(*s);
    }
    ASSERT_TRUE(dev->pull(dev->frames));
    std::lock_guard lock(dev->mu);
    ASSERT_EQ(dev->last.size(), static_cast<std::size_t>(dev->frames) * 2);
    for (std::size_t f = 0; f < dev->last.size() / 2; ++f) {
      ASSERT_EQ(dev->last[2 * f], c.left) << "frame " << f;
      ASSERT_EQ(dev->last[2 * f + 1], c.right) << "frame " << f;
    }
  }
}

TEST(SharedDevice, LevelFollowsTheSignalAfterTheVolume) {
  struct Case {
    double amplitude, volume;
    std::optional<double> db;
  };
  const Case cases[] = {
      {32767, 1.0, 0.0},
      {3276.8, 1.0, -20.0},
      {32767, 0.5, -6.0},
      {0, 1.0, std::nullopt},  // digital silence: no level at all
  };
  auto dev = std::make_shared<FakeDevice>();
  auto router = mixer::New(NewOutputOn(std::make_unique<FakeLayer>(dev)));
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.amplitude << " at " << c.volume);
    auto s = router->OutputForZone("a")->Open(std::make_shared<Sine>(c.amplitude), kCD);
    ASSERT_TRUE(s) << s.error().text();
    LevelSource* level = levelOf(**s);
    ASSERT_NE(level, nullptr);
    (*s)->SetVolume(c.volume);
    (*s)->Play();
    dev->play(0.5);
    EXPECT_EQ(level->LevelDBFS(), c.db);
    (*s)->Pause();
    dev->play(1.5);
    EXPECT_EQ(level->LevelDBFS(), std::nullopt) << "a paused voice is silent after a second";
    ASSERT_FALSE(closeIfCloser(**s));
  }
}

}  // namespace
}  // namespace lirato::audio::shared
