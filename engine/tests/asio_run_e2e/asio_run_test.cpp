// A venue on a multichannel card: the real `engine run` with the ASIO backend and the "JACK"
// driver on a private jackd (dummy backend), configured by the management-server simulator.
// A JACK client of the test's own records the engine's four ports and checks that every zone
// lands on the channels its configuration names, and that the stream runs without underruns
// once it is warm; then the server is killed under it and the zones fail for good, as they
// say, with one line in the log.

#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/jack_server.hpp"
#include "support/simulator.hpp"
#include "support/tone_share.hpp"

namespace lirato::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr int kRate = 48000;

// Power of `freq` Hz in a recorded channel relative to its total, over 50 ms blocks (every tone
// here is a whole number of cycles per block); blocks with 1 ms of exact silence, a buffer the
// stream missed on a busy machine, count for nothing.
double share(const std::vector<float>& x, double freq) {
  return blockToneShare(x, freq, kRate, kRate / 20, kRate / 1000);
}

json zone(const char* id, const char* mode, std::vector<int> channels, const char* song,
          const std::filesystem::path& file) {
  return {{"zone_id", id},
          {"name", id},
          {"volume", 100},
          {"channel_mode", mode},
          {"output", {{"device_id", "default"}, {"channels", channels}}},
          {"playlist",
           {{"playlist_id", std::string("pl-") + id},
            {"name", id},
            {"songs", {{{"song_id", song}, {"file", file.string()}}}}}}};
}

// underrun_callbacks of every "ASIO activity:" line printed so far, in order.
std::vector<long long> underruns(const std::string& stderrText) {
  static const std::regex re("ASIO activity: .*underrun_callbacks=(\\d+)");
  std::vector<long long> out;
  for (auto it = std::sregex_iterator(stderrText.begin(), stderrText.end(), re); it != std::sregex_iterator(); ++it) {
    out.push_back(std::stoll((*it)[1].str()));
  }
  return out;
}

TEST(AsioRun, ZonesPlayOnTheirChannelsOfARealJackServer) {
  if (!std::filesystem::exists(binPath("lirato-devserver"))) GTEST_SKIP() << "lirato-devserver not built";
  TempDir dir;
  // Zone A: a stereo song, 440 Hz left and 660 Hz right, on channels 1 and 2. Zone B: a mono
  // zone whose stereo song has 330 Hz left and 880 Hz right, so its down-mix carries both.
  const auto songA = makeToneSong(dir.path(), "a", 440, 660, 90);
  const auto songB = makeToneSong(dir.path(), "b", 330, 880, 90);

  JackServer jack(jackServerName("run"));
  ASSERT_TRUE(jack.ready()) << "jackd did not come up";

  const json venue{{"device_id", "dev-asio"},
                   {"profile", "shared_stereo_mp3"},
                   {"heartbeat_interval_seconds", 1},
                   {"poll_interval_seconds", 1},
                   {"zones", {zone("A", "stereo", {1, 2}, "a1", songA), zone("B", "mono", {3}, "b1", songB)}}};
  SimulatorProcess sim(dir.path() / "sim", venue);
  EngineMachine machine(dir.path() / "machine");
  machine.configure(
      sim, "stereo",
      {{"backend", "asio"}, {"asio_driver", "JACK"}, {"sample_rate", kRate}, {"buffer_size", 256}, {"channels", 4}});
  auto engine = machine.start(sim, false, {{"JACK_DEFAULT_SERVER", jack.name()}});

  // Connected once the first configuration is applied, with nothing to object to.
  ASSERT_TRUE(eventually(
      [&] {
        const auto beats = sim.state()["heartbeats"];
        return !beats.empty() && beats.back().value("applied_config_revision", 0) >= 1 &&
               beats.back().value("config_error", json()).is_null();
      },
      90s))
      << "the configuration was not applied:\n"
      << engine->errText();

  const std::string playA = sim.command({{"zone_id", "A"}, {"action", "play"}});
  const std::string playB = sim.command({{"zone_id", "B"}, {"action", "play"}});
  for (const auto& id : {playA, playB}) {
    json r;
    ASSERT_TRUE(eventually(
        [&] {
          r = sim.results(id);
          return !r.empty();
        },
        90s))
        << "no result for " << id << "\n"
        << engine->errText();
    ASSERT_EQ(r.front()["outcome"], "succeeded") << r.dump();
  }

  JackRecorder recorder(jack.name(), kRate, 4);
  ASSERT_TRUE(recorder.ok());
  ASSERT_TRUE(recorder.connectAll("lirato")) << "the engine's ports are missing";
  recorder.arm();
  ASSERT_TRUE(eventually([&] { return recorder.full(); }, 60s));

  struct Expect {
    int channel;
    std::vector<double> present, absent;
  };
  const Expect expects[] = {
      {0, {440}, {660, 330, 880}},
      {1, {660}, {440, 330, 880}},
      {2, {330, 880}, {440, 660}},
  };
  for (const Expect& e : expects) {
    const auto& data = recorder.channel(e.channel);
    double weakest = 1;
    for (double f : e.present) {
      const double here = share(data, f);
      weakest = std::min(weakest, here);
      EXPECT_GT(here, 0.2) << "channel " << e.channel + 1 << " lacks " << f << " Hz";
    }
    for (double f : e.absent) {
      EXPECT_LT(share(data, f), weakest / 100) << "channel " << e.channel + 1 << " carries " << f << " Hz";
    }
  }
  for (float v : recorder.channel(3)) ASSERT_EQ(v, 0.0f) << "channel 4 must stay silent";

  // The stream reports itself every few seconds. Once warm, the underrun count stops growing:
  // two consecutive reports while both zones play show the same count. Start-up may have had
  // some while the zones were loading, and a busy machine may starve the stream now and then;
  // a stream that cannot keep up grows in every report.
  const std::size_t warm = underruns(engine->errText()).size();
  ASSERT_TRUE(eventually(
      [&] {
        const auto seen = underruns(engine->errText());
        for (std::size_t i = warm + 1; i < seen.size(); ++i) {
          if (seen[i] == seen[i - 1]) return true;
        }
        return false;
      },
      60s))
      << "underruns in every report while both zones played:\n"
      << engine->errText();
  const std::string text = engine->errText();
  EXPECT_NE(text.find("ASIO activity: driver=\"JACK\" input_rate=44100 output_rate=48000 input_channels=3 "
                      "output_channels=4 buffer_size=256"),
            std::string::npos)
      << text;

  // The server dies under the stream: both zones fail with the error that says a restart
  // cures it, the log says so once, and the activity report stops repeating frozen counters.
  jack.kill();
  const auto bothFailed = [&] {
    const auto beats = sim.state()["heartbeats"];
    if (beats.empty()) return false;
    int failed = 0;
    for (const auto& z : beats.back()["zones"]) {
      const auto err = z.value("error", json());
      failed += z["state"] == "error" && err.is_object() &&
                err.value("message", "").find("reinicia el Engine para recuperar la salida") != std::string::npos;
    }
    return failed == 2;
  };
  ASSERT_TRUE(eventually(bothFailed, 60s)) << sim.state()["heartbeats"].back().dump() << "\n" << engine->errText();
  const std::string stopped = "ASIO output stopped: driver=\"JACK\"";
  ASSERT_TRUE(eventually([&] { return engine->errText().find(stopped) != std::string::npos; }, 60s))
      << engine->errText();
  const std::string log = engine->errText();
  const auto failedAt = log.find("ASIO stream failed: driver=\"JACK\" error=");
  EXPECT_NE(failedAt, std::string::npos) << log;
  EXPECT_EQ(log.find("ASIO stream failed:", failedAt + 1), std::string::npos) << "logged once:\n" << log;
  EXPECT_EQ(log.find("ASIO activity:", log.find(stopped)), std::string::npos) << log;

  engine->signal(SIGINT);
  EXPECT_EQ(engine->wait(60s), 0) << engine->errText();
}

// A whole venue: 32 stereo zones on the 64 channels of the card, all told to play at once (the
// commands queued back to back, so the engine takes them in one batch and loads every song side
// by side). Each zone's song has its own pair of tones, and every channel must carry its own
// zone's tone and not its neighbours'.
TEST(AsioRun, ThirtyTwoZonesStartedAtOnceEachSoundOnTheirOwnChannels) {
  if (!std::filesystem::exists(binPath("lirato-devserver"))) GTEST_SKIP() << "lirato-devserver not built";
  constexpr int kZones = 32;
  TempDir dir;
  // Zone z: 500 + 200·z Hz on the left and 100 Hz more on the right, all multiples of 100 Hz, so
  // each is a whole number of cycles in the 10 ms blocks the check uses and the others vanish.
  // Short blocks: 32 zones starting at once on a busy machine may leave the odd buffer out, and
  // a block with such a hole counts for nothing.
  const auto leftTone = [](int z) { return 500 + 200 * z; };
  const auto rightTone = [](int z) { return 600 + 200 * z; };
  const auto shareIn = [](const std::vector<float>& x, double freq) {
    return blockToneShare(x, freq, kRate, kRate / 100, kRate / 1000);
  };
  std::vector<std::filesystem::path> songs(kZones);
  {
    // Made two at a time: one encoder per core.
    std::vector<std::thread> makers;
    for (int part = 0; part < 2; ++part) {
      makers.emplace_back([&, part] {
        for (int z = part; z < kZones; z += 2) {
          songs[static_cast<std::size_t>(z)] =
              makeToneSong(dir.path(), "z" + std::to_string(z + 1), leftTone(z), rightTone(z), 60);
        }
      });
    }
    for (auto& t : makers) t.join();
  }

  JackServer jack(jackServerName("venue"));
  ASSERT_TRUE(jack.ready()) << "jackd did not come up";

  json zones = json::array();
  for (int z = 0; z < kZones; ++z) {
    const std::string id = "z" + std::to_string(z + 1);
    zones.push_back(
        zone(id.c_str(), "stereo", {2 * z + 1, 2 * z + 2}, (id + "-song").c_str(), songs[static_cast<std::size_t>(z)]));
  }
  const json venue{{"device_id", "dev-venue"},
                   {"profile", "shared_stereo_mp3"},
                   {"heartbeat_interval_seconds", 1},
                   {"poll_interval_seconds", 1},
                   {"zones", zones}};
  SimulatorProcess sim(dir.path() / "sim", venue);
  EngineMachine machine(dir.path() / "machine");
  machine.configure(
      sim, "stereo",
      {{"backend", "asio"}, {"asio_driver", "JACK"}, {"sample_rate", kRate}, {"buffer_size", 256}, {"channels", 64}});
  auto engine = machine.start(sim, false, {{"JACK_DEFAULT_SERVER", jack.name()}});
  ASSERT_TRUE(eventually(
      [&] {
        (void)engine->errText();
        const auto beats = sim.state()["heartbeats"];
        return !beats.empty() && beats.back().value("applied_config_revision", 0) >= 1 &&
               beats.back().value("config_error", json()).is_null();
      },
      90s))
      << "the configuration was not applied:\n"
      << engine->errText();

  std::vector<std::string> plays;
  for (int z = 1; z <= kZones; ++z)
    plays.push_back(sim.command({{"zone_id", "z" + std::to_string(z)}, {"action", "play"}}));
  for (const auto& id : plays) {
    json r;
    ASSERT_TRUE(eventually(
        [&] {
          (void)engine->errText();
          r = sim.results(id);
          return !r.empty();
        },
        180s))
        << "no result for " << id << "\n"
        << engine->errText();
    ASSERT_EQ(r.front()["outcome"], "succeeded") << r.dump();
  }

  JackRecorder recorder(jack.name(), 2 * kRate, 2 * kZones);
  ASSERT_TRUE(recorder.ok());
  ASSERT_TRUE(recorder.connectAll("lirato")) << "the engine's ports are missing";
  recorder.arm();
  ASSERT_TRUE(eventually([&] { return recorder.full(); }, 60s));

  // What the stream says about itself, for a failure's message.
  std::string activity;
  {
    const std::string text = engine->errText();
    const auto at = text.rfind("ASIO activity:");
    if (at != std::string::npos) activity = text.substr(at, text.find('\n', at) - at);
  }
  SCOPED_TRACE(activity);
  for (int z = 0; z < kZones; ++z) {
    for (int side = 0; side < 2; ++side) {
      const int channel = 2 * z + side;
      SCOPED_TRACE("zone " + std::to_string(z + 1) + ", channel " + std::to_string(channel + 1));
      const auto& data = recorder.channel(channel);
      const int own = side == 0 ? leftTone(z) : rightTone(z);
      const double here = shareIn(data, own);
      EXPECT_GT(here, 0.2) << "the zone is not heard on its channel";
      // Its other side and both sides of the neighbouring zones stay out. The linear
      // interpolation from 44.1 to 48 kHz leaves about 1 % of a tone's power in the 100 Hz
      // bins beside it in these short blocks (tones near multiples of 1500 Hz), so the bound
      // is 4 % of the zone's own share: a neighbour really mixed in would stand far above it.
      std::vector<int> others = {side == 0 ? rightTone(z) : leftTone(z)};
      for (int n : {z - 1, z + 1}) {
        if (n < 0 || n >= kZones) continue;
        others.push_back(leftTone(n));
        others.push_back(rightTone(n));
      }
      for (int f : others) EXPECT_LT(shareIn(data, f), here / 25) << f << " Hz leaks in";
    }
  }

  engine->signal(SIGINT);
  EXPECT_EQ(engine->wait(60s), 0) << engine->errText();
}

}  // namespace
}  // namespace lirato::testing
