// The JACK driver against a real JACK server (dummy backend, a private server name), started and
// stopped by the test, with a JACK client of the test's own recording what the engine plays.
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "audio/asio/host.hpp"
#include "audio/asio/output.hpp"
#include "audio/mixer/router.hpp"
#include "base/log.hpp"
#include "sources.hpp"
#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

// The recorder reads the port buffers our driver wrote one step earlier in the server's graph.
// JACK orders the two clients through its own shared-memory semaphores, which the thread
// sanitizer cannot see, so it would call every such read a race. Only that pair is excused.
extern "C" const char* __tsan_default_suppressions() { return "race:recordJackPorts\n"; }

namespace lirato::audio::asio {
namespace {

using audio::testing::eventually;
using audio::testing::toneEnergy;
using audio::testing::ToneSource;
using namespace std::chrono_literals;

constexpr int kChannels = 4;

std::string serverName(const char* what) { return std::string("lirato-") + what + "-" + std::to_string(getpid()); }

// A client of the test's own: one input port per engine output, recording into memory from
// JACK's thread once armed.
class Recorder {
 public:
  explicit Recorder(const std::string& server, std::size_t frames) {
    for (auto& ch : data_) ch.assign(frames, 0.0f);
    jack_status_t status{};
    client_ = jack_client_open("recorder", static_cast<jack_options_t>(JackNoStartServer | JackServerName), &status,
                               server.c_str());
    if (client_ == nullptr) return;
    for (int c = 0; c < kChannels; ++c) {
      const std::string name = "in_" + std::to_string(c + 1);
      ports_[static_cast<std::size_t>(c)] =
          jack_port_register(client_, name.c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    }
    jack_set_process_callback(client_, &Recorder::process, this);
    jack_activate(client_);
  }
  ~Recorder() {
    if (client_ != nullptr) jack_client_close(client_);
  }
  bool ok() const { return client_ != nullptr; }
  jack_client_t* client() const { return client_; }

  bool connectAll() {
    for (int c = 1; c <= kChannels; ++c) {
      const std::string from = "lirato:out_" + std::to_string(c), to = "recorder:in_" + std::to_string(c);
      if (jack_connect(client_, from.c_str(), to.c_str()) != 0) return false;
    }
    return true;
  }
  void arm() { armed_.store(true); }
  bool full() const { return recorded_.load() == data_[0].size(); }
  const std::vector<float>& channel(int c) const { return data_[static_cast<std::size_t>(c)]; }

 private:
  static int process(jack_nframes_t frames, void* arg) { return recordJackPorts(frames, static_cast<Recorder*>(arg)); }

  static int recordJackPorts(jack_nframes_t frames, Recorder* self) {
    if (!self->armed_.load()) return 0;
    const std::size_t at = self->recorded_.load();
    const std::size_t n = std::min<std::size_t>(frames, self->data_[0].size() - at);
    for (std::size_t c = 0; c < kChannels; ++c) {
      const auto* in = static_cast<const float*>(jack_port_get_buffer(self->ports_[c], frames));
      std::memcpy(self->data_[c].data() + at, in, n * sizeof(float));
    }
    self->recorded_.store(at + n);
    return 0;
  }

  jack_client_t* client_ = nullptr;
  std::array<jack_port_t*, kChannels> ports_{};
  std::array<std::vector<float>, kChannels> data_;
  std::atomic<bool> armed_{false};
  std::atomic<std::size_t> recorded_{0};
};

// jackd with the dummy backend under a private name, stopped with SIGTERM.
class JackServer {
 public:
  explicit JackServer(std::string name)
      : name_(std::move(name)), env_("JACK_DEFAULT_SERVER", name_), child_("/usr/bin/jackd", options(name_)) {}
  ~JackServer() { stop(); }

  static lirato::testing::ChildOptions options(const std::string& name) {
    lirato::testing::ChildOptions o;
    o.args = {"-n", name, "--no-realtime", "-d", "dummy", "-r", "48000", "-p", "256"};
    o.env["JACK_NO_AUDIO_RESERVATION"] = "1";
    o.timeout = std::chrono::minutes(30);
    return o;
  }

  // Waits until clients can connect.
  bool ready() {
    return eventually(
        [&] {
          jack_status_t status{};
          jack_client_t* probe = jack_client_open(
              "probe", static_cast<jack_options_t>(JackNoStartServer | JackServerName), &status, name_.c_str());
          if (probe == nullptr) return false;
          jack_client_close(probe);
          return true;
        },
        20s);
  }
  void stop() {
    if (stopped_) return;
    stopped_ = true;
    child_.signal(SIGTERM);
    child_.wait(20s);
  }
  const std::string& name() const { return name_; }

 private:
  std::string name_;
  lirato::testing::ScopedEnv env_;
  lirato::testing::Child child_;
  bool stopped_ = false;
};

TEST(Jack, InitFailsWithTheDriversTextWhenNoServerRuns) {
  lirato::testing::ScopedEnv env("JACK_DEFAULT_SERVER", serverName("absent"));
  auto drivers = AvailableDrivers();
  ASSERT_TRUE(drivers);
  EXPECT_NE(std::find(drivers->begin(), drivers->end(), "JACK"), drivers->end());
  auto opened = openASIODriver("JACK");
  ASSERT_FALSE(opened);
  EXPECT_EQ(
      opened.error().text().rfind("el driver \"JACK\" no se pudo inicializar: no hay un servidor JACK en marcha", 0),
      0u)
      << opened.error().text();
}

// Zone A routed to channels 1 and 2, zone B to channel 3 of a 4-channel output; each zone plays
// its own tones and the recorder hears each tone on its channel only, silence on channel 4.
TEST(Jack, ZonesPlayOnTheirChannelsThroughARealServer) {
  JackServer server(serverName("zones"));
  ASSERT_TRUE(server.ready()) << "jackd did not come up";

  auto driver = openASIODriver("JACK");
  ASSERT_TRUE(driver) << driver.error().text();
  EXPECT_EQ((*driver)->SampleRate(), 48000);
  const BufferSizes sizes = (*driver)->BufferSizes();
  EXPECT_EQ(sizes.Min, 256);
  EXPECT_EQ(sizes.Max, 256);
  EXPECT_EQ(sizes.Preferred, 256);
  EXPECT_EQ(sizes.Granularity, 0);
  EXPECT_FALSE((*driver)->CanSampleRate(48000));
  EXPECT_EQ((*driver)->CanSampleRate(44100).text(), "el driver no admite 44100 Hz");
  EXPECT_FALSE((*driver)->Close());

  std::mutex logMu;
  std::vector<std::string> activity;
  log::Capture capture([&](std::string_view line) {
    std::lock_guard lock(logMu);
    if (line.find("ASIO activity:") != std::string_view::npos) activity.emplace_back(line);
  });

  auto out = NewOutput({.DriverName = "JACK", .SampleRate = 48000, .Channels = kChannels});
  ASSERT_TRUE(out) << out.error().text();
  (*out)->setReportInterval(200ms);
  auto router = mixer::New(*out);
  ASSERT_FALSE(router->Configure({{"A", {1, 2}}, {"B", {3}}}));
  const PCMFormat cd{44100, 2, SampleFormatInt16};
  auto zoneA =
      router->OutputForZone("A")->Open(std::make_shared<ToneSource>(44100, std::vector<double>{440, 1000}), cd);
  ASSERT_TRUE(zoneA) << zoneA.error().text();
  auto zoneB =
      router->OutputForZone("B")->Open(std::make_shared<ToneSource>(44100, std::vector<double>{2500, 2500}), cd);
  ASSERT_TRUE(zoneB) << zoneB.error().text();
  (*zoneA)->Play();
  (*zoneB)->Play();

  Recorder recorder(server.name(), 48000);
  ASSERT_TRUE(recorder.ok());
  ASSERT_TRUE(recorder.connectAll());
  recorder.arm();
  ASSERT_TRUE(eventually([&] { return recorder.full(); }, 30s));

  struct Expect {
    int channel;
    double tone;
  };
  const double tones[] = {440, 1000, 2500};
  for (const Expect e : {Expect{0, 440}, Expect{1, 1000}, Expect{2, 2500}}) {
    const auto& data = recorder.channel(e.channel);
    const double here = toneEnergy(data, e.tone, 48000);
    EXPECT_GT(here, 0.001) << "channel " << e.channel + 1 << " lacks its " << e.tone << " Hz tone";
    for (double other : tones) {
      if (other == e.tone) continue;
      EXPECT_LT(toneEnergy(data, other, 48000), here / 100) << "channel " << e.channel + 1 << " carries " << other;
    }
  }
  for (float v : recorder.channel(3)) ASSERT_EQ(v, 0.0f) << "channel 4 must stay silent";

  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(logMu);
    return !activity.empty();
  }));
  {
    std::lock_guard lock(logMu);
    const std::string& line = activity.back();
    EXPECT_NE(line.find("driver=\"JACK\" input_rate=44100 output_rate=48000 input_channels=3 output_channels=4 "
                        "buffer_size=256"),
              std::string::npos)
        << line;
    std::printf("%s\n", line.c_str());
  }
  EXPECT_FALSE((*zoneA)->Err());
  EXPECT_FALSE(router->Close());
}

// The server changing its period, or going away, reaches the stream as the sticky reset error.
TEST(Jack, ServerChangesBecomeTheResetError) {
  const std::string reset = "el driver ASIO solicito reinicializacion; reinicia el Engine para recuperar la salida";
  JackServer server(serverName("reset"));
  ASSERT_TRUE(server.ready());
  auto out = NewOutput({.DriverName = "JACK", .SampleRate = 48000, .Channels = 2});
  ASSERT_TRUE(out);
  auto s =
      (*out)->Open(std::make_shared<ToneSource>(48000, std::vector<double>{440, 440}), {48000, 2, SampleFormatInt16});
  ASSERT_TRUE(s) << s.error().text();
  (*s)->Play();
  EXPECT_FALSE((*s)->Err());

  Recorder other(server.name(), 1);
  ASSERT_TRUE(other.ok());
  ASSERT_EQ(jack_set_buffer_size(other.client(), 512), 0);
  ASSERT_TRUE(eventually([&] { return bool((*s)->Err()); }));
  EXPECT_EQ((*s)->Err().text(), reset);
  EXPECT_FALSE((*out)->Close());

  // And a server that stops under a running stream.
  auto out2 = NewOutput({.DriverName = "JACK", .SampleRate = 48000, .Channels = 2});
  ASSERT_TRUE(out2);
  auto s2 =
      (*out2)->Open(std::make_shared<ToneSource>(48000, std::vector<double>{440, 440}), {48000, 2, SampleFormatInt16});
  ASSERT_TRUE(s2) << s2.error().text();
  EXPECT_FALSE((*s2)->Err());
  server.stop();
  ASSERT_TRUE(eventually([&] { return bool((*s2)->Err()); }, 20s));
  EXPECT_EQ((*s2)->Err().text(), reset);
  (void)(*out2)->Close();
}

}  // namespace
}  // namespace lirato::audio::asio
