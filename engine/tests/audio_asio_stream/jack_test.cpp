// The JACK driver against a real JACK server (dummy backend, a private server name), started and
// stopped by the test, with a JACK client of the test's own recording what the engine plays.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "audio/asio/host.hpp"
#include "audio/asio/output.hpp"
#include "audio/mixer/router.hpp"
#include "base/log.hpp"
#include "sources.hpp"
#include "support/jack_server.hpp"

// The recorder reads the port buffers our driver wrote one step earlier in the server's graph.
// JACK orders the two clients through its own shared-memory semaphores, which the thread
// sanitizer cannot see, so it would call every such read a race. Only that pair is excused.
extern "C" const char* __tsan_default_suppressions() { return "race:recordJackPorts\n"; }

namespace lirato::audio::asio {
namespace {

using audio::testing::eventually;
using audio::testing::toneEnergy;
using audio::testing::ToneSource;
using lirato::testing::JackServer;
using namespace std::chrono_literals;

constexpr int kChannels = 4;

std::string serverName(const char* what) { return lirato::testing::jackServerName(what); }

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

  lirato::testing::JackRecorder recorder(server.name(), 48000, kChannels);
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

  lirato::testing::JackRecorder other(server.name(), 1, 1);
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

// Two routed zones when the server under them dies or hangs: a crash reaches the driver as the
// server's shutdown notice (the reset error), a hung server only as a callback that no longer
// comes (the silence error, after the stream's one-second limit). Either way both zones carry the
// error and the log says it once.
TEST(Jack, ADeadOrHungServerFailsEveryRoutedZoneAndIsLoggedOnce) {
  struct Case {
    const char* name;
    bool hang;
    std::string text;
  };
  const Case cases[] = {
      {"killed", false, "el driver ASIO solicito reinicializacion; reinicia el Engine para recuperar la salida"},
      {"hung", true,
       "el driver ASIO dejo de llamar al callback durante 1000 ms; reinicia el Engine para recuperar la salida"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JackServer server(serverName(c.name));
    ASSERT_TRUE(server.ready());
    std::mutex logMu;
    std::vector<std::string> failures;
    log::Capture capture([&](std::string_view line) {
      std::lock_guard lock(logMu);
      if (line.find("ASIO stream failed:") != std::string_view::npos) failures.emplace_back(line);
    });
    auto out = NewOutput({.DriverName = "JACK", .SampleRate = 48000, .Channels = kChannels});
    ASSERT_TRUE(out) << out.error().text();
    auto router = mixer::New(*out);
    ASSERT_FALSE(router->Configure({{"A", {1, 2}}, {"B", {3}}}));
    const PCMFormat cd{44100, 2, SampleFormatInt16};
    auto zoneA =
        router->OutputForZone("A")->Open(std::make_shared<ToneSource>(44100, std::vector<double>{440, 440}), cd);
    ASSERT_TRUE(zoneA) << zoneA.error().text();
    auto zoneB =
        router->OutputForZone("B")->Open(std::make_shared<ToneSource>(44100, std::vector<double>{660, 660}), cd);
    ASSERT_TRUE(zoneB) << zoneB.error().text();
    (*zoneA)->Play();
    (*zoneB)->Play();
    ASSERT_TRUE(eventually([&] { return !(*zoneA)->Err() && (*zoneA)->IsPlaying(); }));

    if (c.hang) {
      server.freeze();
    } else {
      server.kill();
    }
    ASSERT_TRUE(eventually([&] { return bool((*zoneA)->Err()) && bool((*zoneB)->Err()); }, 20s));
    EXPECT_EQ((*zoneA)->Err().text(), c.text);
    EXPECT_EQ((*zoneB)->Err().text(), c.text);
    server.kill();  // a hung server would hold the client's close
    (void)router->Close();
    std::lock_guard lock(logMu);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_NE(failures[0].find("ASIO stream failed: driver=\"JACK\" error=" + c.text), std::string::npos)
        << failures[0];
  }
}

}  // namespace
}  // namespace lirato::audio::asio
