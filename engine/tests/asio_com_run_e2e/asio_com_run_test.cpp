// A venue on a multichannel card, on Windows: engine.exe under Wine with the ASIO backend and our
// test driver, an in-process COM DLL registered with regsvr32 in a private Wine prefix. The
// driver's own thread calls the buffer switch and writes what each channel received into a
// folder; every zone must be heard on exactly the channels its route names.

#include <gtest/gtest.h>
#include <signal.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/simulator.hpp"
#include "support/tone_share.hpp"

namespace lirato::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

constexpr int kRate = 48000;
constexpr const char* kDriver = "Lirato Test Driver";
// Wine's first start in a prefix (a new wineserver with its services, the host's root
// certificates imported into the prefix on first use) can take minutes on a busy machine. Every
// wait below is for an event; this is only the limit against a hang.
constexpr auto kWineLimit = std::chrono::seconds(300);

fs::path windowsBin() {
  if (const char* p = std::getenv("LIRATO_WINDOWS_BIN"); p && *p) return p;
  return LIRATO_WINDOWS_BIN;
}

// A path on this machine as the Windows program sees it (Wine maps the root to drive Z:).
std::string windowsPath(const fs::path& p) {
  std::string s = "Z:" + fs::absolute(p).string();
  for (char& c : s) {
    if (c == '/') c = '\\';
  }
  return s;
}

// Power of `freq` Hz in a recorded channel relative to its total, over 100 ms blocks: near 1 for
// a pure tone of that frequency, near 0 for other tones; silent blocks, and blocks with 1 ms of
// exact silence (a buffer the driver found empty on a busy machine), count for nothing.
double share(const std::vector<std::int16_t>& x, double freq) {
  return blockToneShare(x, freq, kRate, kRate / 10, kRate / 1000);
}

std::vector<std::int16_t> channel(const fs::path& dir, int n) {
  const std::string bytes = readFile(dir / ("channel-" + std::to_string(n) + ".s16"));
  std::vector<std::int16_t> out(bytes.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                                                  static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
  }
  return out;
}

json zone(const char* id, const char* mode, std::vector<int> channels, const char* song, const char* file) {
  return {{"zone_id", id},
          {"name", id},
          {"volume", 100},
          {"channel_mode", mode},
          {"output", {{"device_id", "default"}, {"channels", channels}}},
          {"playlist",
           {{"playlist_id", std::string("pl-") + id}, {"name", id}, {"songs", {{{"song_id", song}, {"file", file}}}}}}};
}

class AsioComRun : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(windowsBin() / "engine.exe")) GTEST_SKIP() << "no Windows build at " << windowsBin();
    if (!fs::exists(windowsBin() / "lirato_asio_com_driver.dll")) GTEST_SKIP() << "no test driver DLL";
    if (!fs::exists("/usr/bin/wine")) GTEST_SKIP() << "Wine is not installed";
    if (!fs::exists(binPath("lirato-devserver"))) GTEST_SKIP() << "lirato-devserver not built";
    // A prefix of this test's own: Wine always gives its programs C:\ProgramData, so the data
    // folder lives in the prefix, and no other Windows test may hold its lock meanwhile.
    prefix = fs::path(LIRATO_BIN_DIR).parent_path() / "wine-asio-com-prefix";
    auto init = runChild(LIRATO_WINE_ENV, options({"init"}));
    ASSERT_EQ(init.exitCode, 0) << init.err;
    fs::remove_all(prefix / "drive_c" / "ProgramData" / "LiratoSound");
    auto reg = wine({"regsvr32", "/s", windowsPath(windowsBin() / "lirato_asio_com_driver.dll")});
    ASSERT_EQ(reg.exitCode, 0) << reg.err;
  }
  void TearDown() override {
    if (!prefix.empty()) runChild(LIRATO_WINE_ENV, options({"stop"}));
  }

  ChildOptions options(std::vector<std::string> args) const {
    ChildOptions o;
    o.args = std::move(args);
    o.env = {{"WINEPREFIX", prefix.string()}};
    if (sim) o.env["ENGINE_CA_FILE"] = windowsPath(sim->caFile);
    o.timeout = kWineLimit;
    return o;
  }
  ChildResult wine(std::vector<std::string> args, std::string input = "") const {
    auto o = options(std::move(args));
    o.stdinText = std::move(input);
    return runChild(LIRATO_WINE_RUN, o);
  }
  ChildResult engine(std::vector<std::string> args, std::string input = "") const {
    args.insert(args.begin(), (windowsBin() / "engine.exe").string());
    return wine(std::move(args), std::move(input));
  }
  void configure(const std::string& driver) const {
    const json settings{{"backend", "asio"},  {"server", sim->server}, {"asio_driver", driver}, {"sample_rate", kRate},
                        {"buffer_size", 256}, {"channels", 8},         {"mode", "stereo"}};
    auto saved = engine({"desktop-configure"}, json{{"settings", settings}, {"token", sim->token}}.dump() + "\n");
    ASSERT_EQ(saved.exitCode, 0) << saved.err;
  }

  TempDir dir;
  fs::path prefix;
  std::unique_ptr<SimulatorProcess> sim;
};

TEST_F(AsioComRun, ZonesPlayOnTheirChannelsThroughTheComDriver) {
  auto drivers = engine({"drivers"});
  ASSERT_EQ(drivers.exitCode, 0) << drivers.err;
  EXPECT_NE(drivers.out.find(std::string(kDriver) + "\n"), std::string::npos) << drivers.out;

  // Zone A: the stereo song (440 Hz left, 660 Hz right) on channels 1 and 2. Zone B: the mono
  // song (550 Hz) on channel 5. Channel 3 belongs to nobody.
  const json venue{
      {"device_id", "dev-asio-com"},
      {"token", "tok-asio-com-2b7e1c"},
      {"profile", "shared_stereo_mp3"},
      {"heartbeat_interval_seconds", 1},
      {"poll_interval_seconds", 1},
      {"media_lifetime_seconds", 600},
      {"websocket", true},
      {"zones",
       {zone("A", "stereo", {1, 2}, "a1", "stereo-44100.mp3"), zone("B", "mono", {5}, "b1", "mono-44100.mp3")}}};
  // By name: given its own CA bundle, libcurl's Schannel matches the server against the
  // certificate's DNS names only, so the simulator serves (and links its songs) as localhost.
  sim = std::make_unique<SimulatorProcess>(dir.path() / "sim", venue,
                                           std::vector<std::string>{"--listen", "localhost:0"});
  configure(kDriver);

  const fs::path out = dir.path() / "channels";
  fs::create_directories(out);
  auto o = options({(windowsBin() / "engine.exe").string(), "run"});
  o.env["LIRATO_COM_DRIVER_OUT"] = windowsPath(out);
  Child run(LIRATO_WINE_RUN, o);

  ASSERT_TRUE(eventually(
      [&] {
        const auto beats = sim->state()["heartbeats"];
        return !beats.empty() && beats.back().value("applied_config_revision", 0) >= 1 &&
               beats.back().value("config_error", json()).is_null();
      },
      kWineLimit))
      << "the configuration was not applied:\n"
      << run.errText();

  // The change notifications reach engine.exe too (TLS through our OpenSSL, with the
  // simulator's CA and the system's roots).
  ASSERT_TRUE(eventually([&] { return sim->state()["websocket"].value("subscriptions_total", 0) >= 1; }, kWineLimit))
      << "no notification subscription:\n"
      << run.errText();

  for (const char* zoneID : {"A", "B"}) {
    const std::string id = sim->command({{"zone_id", zoneID}, {"action", "play"}});
    json r;
    ASSERT_TRUE(eventually(
        [&] {
          r = sim->results(id);
          return !r.empty();
        },
        kWineLimit))
        << "no result for " << id << "\n"
        << run.errText();
    ASSERT_EQ(r.front()["outcome"], "succeeded") << r.dump();
  }
  // Both songs are heard in full once three more seconds went through the driver.
  const auto recorded = [&] {
    std::error_code ec;
    const auto size = fs::file_size(out / "channel-0.s16", ec);
    return ec ? 0 : size;
  };
  const auto atPlay = recorded();
  ASSERT_TRUE(eventually([&] { return recorded() >= atPlay + 3 * kRate * 2; }, kWineLimit)) << run.errText();

  run.signal(SIGINT);
  EXPECT_EQ(run.wait(kWineLimit), 0) << run.errText();

  struct Expect {
    int channel;  // zero-based device channel
    std::vector<double> present, absent;
  };
  const Expect expects[] = {{0, {440}, {660, 550}}, {1, {660}, {440, 550}}, {4, {550}, {440, 660}}};
  for (const Expect& e : expects) {
    const auto data = channel(out, e.channel);
    ASSERT_GE(data.size(), static_cast<std::size_t>(3 * kRate)) << "channel " << e.channel + 1;
    for (double f : e.present) EXPECT_GT(share(data, f), 0.5) << "channel " << e.channel + 1 << " lacks " << f;
    for (double f : e.absent) EXPECT_LT(share(data, f), 0.01) << "channel " << e.channel + 1 << " carries " << f;
  }
  for (int silent : {2, 3, 5, 6, 7}) {
    for (std::int16_t v : channel(out, silent)) ASSERT_EQ(v, 0) << "channel " << silent + 1 << " must stay silent";
  }
}

}  // namespace
}  // namespace lirato::testing
