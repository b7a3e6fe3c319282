// A venue on a multichannel card, on Windows: engine.exe under Wine with the ASIO backend and our
// test driver, an in-process COM DLL registered with regsvr32 in a private Wine prefix. The
// driver's own thread calls the buffer switch and writes what each channel received into a
// folder; every zone must be heard on exactly the channels its route names. When the driver asks
// for a reset under playing zones, the engine fails them with the advice to restart, and an
// engine started again as the app restarts it plays the same songs through the driver again.

#include <gtest/gtest.h>
#include <signal.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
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

// The last report's zone `id` from a desktop "status" event (null when absent).
json reportedZone(const json& status, const std::string& id) {
  for (const auto& z : status["report"].value("zones", json::array())) {
    if (z.value("zone_id", "") == id) return z;
  }
  return nullptr;
}

bool playing(const json& status, const std::string& id, const std::string& song) {
  const json z = reportedZone(status, id);
  return z.is_object() && z.value("state", "") == "playing" && z["song_id"] == song;
}

// A zone failed with the output error only a restart of the engine cures.
bool failedForRestart(const json& status, const std::string& id) {
  const json z = reportedZone(status, id);
  return z.is_object() && z.value("state", "") == "error" && z["error"].is_object() &&
         z["error"].value("message", "").find("reinicia el Engine para recuperar la salida") != std::string::npos;
}

std::size_t count(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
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

  // The next desktop event of a running engine that `pred` accepts; an empty object (and a
  // failure) when the engine ended or the limit passed first.
  static json nextEvent(Child& e, const std::function<bool(const json&)>& pred) {
    const auto deadline = std::chrono::steady_clock::now() + kWineLimit;
    while (std::chrono::steady_clock::now() < deadline) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      const auto line = e.readLine(left);
      if (!line) break;
      const auto ev = json::parse(*line, nullptr, false);
      if (ev.is_object() && pred(ev)) return ev;
    }
    ADD_FAILURE() << "no such event; stderr:\n" << e.errText();
    return json::object();
  }
  static json nextStatus(Child& e, const std::function<bool(const json&)>& pred) {
    return nextEvent(e, [&](const json& ev) { return ev["type"] == "status" && ev.contains("report") && pred(ev); });
  }

  // `engine.exe run --desktop` as the app runs it, the driver recording into `out`.
  std::unique_ptr<Child> startDesktopRun(const fs::path& out, const fs::path& resetTrigger) const {
    fs::create_directories(out);
    auto o = options({(windowsBin() / "engine.exe").string(), "run", "--desktop"});
    o.closeStdin = false;
    o.env["LIRATO_COM_DRIVER_OUT"] = windowsPath(out);
    o.env["LIRATO_COM_DRIVER_RESET"] = windowsPath(resetTrigger);
    return std::make_unique<Child>(LIRATO_WINE_RUN, o);
  }

  // What the app sends for a play of `song` on `zone` (a person's, or its resume after a
  // restart), and the final result the engine gives it.
  static json play(Child& e, const std::string& requestID, const std::string& zoneID, const std::string& song,
                   std::int64_t revision) {
    e.write(json{{"request_id", requestID},
                 {"zone_id", zoneID},
                 {"config_revision", revision},
                 {"action", "play"},
                 {"song_id", song}}
                .dump() +
            "\n");
    return nextEvent(e, [&](const json& ev) {
      return ev["type"] == "command_result" && ev["request_id"] == requestID &&
             ev["result"].value("outcome", "") != "pending";
    });
  }

  // How the app's supervisor ends an engine it restarts: "stop", then the end of its input.
  static int stopAsTheAppDoes(Child& e) {
    e.write("stop\n");
    e.closeStdin();
    return e.wait(kWineLimit);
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

TEST_F(AsioComRun, AResetRequestFailsTheZonesAndARestartPlaysThemAgain) {
  // Songs long enough to still play after a restart under Wine on a busy machine. Zone A plays
  // its second song on channels 1 and 2 (440 Hz left, 660 Hz right); zone B, mono, its only one
  // (550 Hz) on channel 5.
  const auto a1 = makeToneSong(dir.path(), "a1", 330, 880, 240);
  const auto a2 = makeToneSong(dir.path(), "a2", 440, 660, 240);
  const auto b1 = makeToneSong(dir.path(), "b1", 550, 550, 240);
  json zoneA = zone("A", "stereo", {1, 2}, "a1", a1.string().c_str());
  zoneA["playlist"]["songs"].push_back({{"song_id", "a2"}, {"file", a2.string()}});
  const json venue{{"device_id", "dev-asio-com-reset"},
                   {"token", "tok-asio-com-reset-5d91"},
                   {"profile", "shared_stereo_mp3"},
                   {"heartbeat_interval_seconds", 1},
                   {"poll_interval_seconds", 1},
                   {"media_lifetime_seconds", 3600},
                   {"websocket", false},
                   {"zones", {zoneA, zone("B", "mono", {5}, "b1", b1.string().c_str())}}};
  sim = std::make_unique<SimulatorProcess>(dir.path() / "sim", venue,
                                           std::vector<std::string>{"--listen", "localhost:0"});
  configure(kDriver);
  const fs::path trigger = dir.path() / "reset-request";
  const auto bothPlay = [](const json& st) { return playing(st, "A", "a2") && playing(st, "B", "b1"); };

  // Before: both zones play, then the driver asks for a reset.
  auto first = startDesktopRun(dir.path() / "before", trigger);
  auto ready = nextStatus(*first, [](const json& st) { return st["report"].value("applied_config_revision", 0) >= 1; });
  ASSERT_FALSE(ready.empty());
  const auto revision = ready["report"]["applied_config_revision"].get<std::int64_t>();
  for (const auto& [zoneID, song] : {std::pair{"A", "a2"}, std::pair{"B", "b1"}}) {
    const json r = play(*first, std::string("p-") + zoneID, zoneID, song, revision);
    ASSERT_EQ(r["result"].value("outcome", ""), "succeeded") << r.dump() << "\n" << first->errText();
  }
  ASSERT_FALSE(nextStatus(*first, bothPlay).empty());

  writeFile(trigger, "");
  ASSERT_FALSE(nextStatus(*first, [](const json& st) {
                 return failedForRestart(st, "A") && failedForRestart(st, "B");
               }).empty());
  EXPECT_FALSE(fs::exists(trigger)) << "the driver raises the request once";
  ASSERT_EQ(stopAsTheAppDoes(*first), 0) << first->errText();
  const std::string log = first->errText();
  EXPECT_EQ(count(log, "ASIO stream failed:"), 1u) << log;
  EXPECT_NE(log.find("ASIO stream failed: driver=\"Lirato Test Driver\" error=el driver ASIO solicito "
                     "reinicializacion; reinicia el Engine para recuperar la salida\n"),
            std::string::npos)
      << log;

  // After: the engine started again, and the zones asked to play what they played, as the app's
  // resume does once the fresh engine reported its configuration.
  const fs::path out = dir.path() / "after";
  auto second = startDesktopRun(out, trigger);
  ready = nextStatus(*second, [](const json& st) { return st["report"].value("applied_config_revision", 0) >= 1; });
  ASSERT_FALSE(ready.empty());
  for (const auto& [zoneID, song] : {std::pair{"A", "a2"}, std::pair{"B", "b1"}}) {
    const json r = play(*second, std::string("r-") + zoneID, zoneID, song,
                        ready["report"]["applied_config_revision"].get<std::int64_t>());
    ASSERT_EQ(r["result"].value("outcome", ""), "succeeded") << r.dump() << "\n" << second->errText();
  }
  ASSERT_FALSE(nextStatus(*second, bothPlay).empty());
  const auto recorded = [&] {
    std::error_code ec;
    const auto size = fs::file_size(out / "channel-0.s16", ec);
    return ec ? 0 : size;
  };
  const auto atPlay = recorded();
  ASSERT_TRUE(eventually([&] { return recorded() >= atPlay + 3 * kRate * 2; }, kWineLimit)) << second->errText();
  ASSERT_EQ(stopAsTheAppDoes(*second), 0) << second->errText();
  EXPECT_EQ(second->errText().find("ASIO stream failed:"), std::string::npos) << second->errText();

  struct Expect {
    int channel;  // zero-based device channel
    std::vector<double> present, absent;
  };
  const Expect expects[] = {
      {0, {440}, {660, 550, 330, 880}}, {1, {660}, {440, 550, 330, 880}}, {4, {550}, {440, 660, 330, 880}}};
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
