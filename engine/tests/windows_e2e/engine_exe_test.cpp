#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>

#include "support/simulator.hpp"

namespace lirato::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Every run starts a fresh Wine prefix, and Wine's first start in a prefix (a new wineserver with
// its services, the host's root certificates imported on first use) can take minutes on a busy
// machine. Every wait below is for an event; this is only the limit against a hang.
constexpr auto kWineLimit = std::chrono::seconds(300);
// A session opens within a minute even there; a run that has none by then is looked at.
constexpr auto kFirstSessionLimit = std::chrono::seconds(120);

// The Windows build of the engine, run by Wine through the project's private prefix.
std::filesystem::path windowsEngine() {
  if (const char* p = std::getenv("LIRATO_WINDOWS_ENGINE"); p && *p) return p;
  return LIRATO_WINDOWS_ENGINE;
}

// A path on this machine as the Windows program sees it (Wine maps the root to drive Z:).
std::string windowsPath(const std::filesystem::path& p) {
  std::string s = "Z:" + std::filesystem::absolute(p).string();
  for (char& c : s) {
    if (c == '/') c = '\\';
  }
  return s;
}

bool haveWine() {
  for (const char* dir : {"/usr/bin", "/usr/local/bin"}) {
    if (std::filesystem::exists(std::filesystem::path(dir) / "wine")) return true;
  }
  return false;
}

class EngineExeUnderWine : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(windowsEngine())) GTEST_SKIP() << "no Windows build at " << windowsEngine();
    if (!haveWine()) GTEST_SKIP() << "Wine is not installed";
    if (!std::filesystem::exists(binPath("lirato-devserver"))) GTEST_SKIP() << "lirato-devserver not built";
    // By name: given its own CA bundle, libcurl's Schannel matches the server against the
    // certificate's DNS names only, so the simulator serves (and links its songs) as localhost.
    sim = std::make_unique<SimulatorProcess>(dir.path() / "sim", threeZoneVenue(),
                                             std::vector<std::string>{"--listen", "localhost:0"});
    // A Wine prefix of this test's own: Wine sets ProgramData from its registry whatever the
    // environment says, so the engine's data folder is this prefix's C:\ProgramData. It lives in
    // the build folder, not in the temporary one: a prefix is some 700 MB, a temporary folder may
    // be a small memory disk that other tests fill meanwhile, and a prefix made short of room is
    // broken in ways that show only later. Every run starts with an empty data folder.
    auto init = runChild(LIRATO_WINE_ENV, wineOptions({"init"}));
    ASSERT_EQ(init.exitCode, 0) << init.err;
    ASSERT_TRUE(std::filesystem::is_directory(programData));
    std::filesystem::remove_all(programData / "LiratoSound");
  }
  void TearDown() override {
    if (std::filesystem::exists(prefix)) runChild(LIRATO_WINE_ENV, wineOptions({"stop"}));
  }

  ChildOptions wineOptions(std::vector<std::string> args) const {
    ChildOptions o;
    o.args = std::move(args);
    o.env = {{"WINEPREFIX", prefix.string()}};
    o.timeout = kWineLimit;
    return o;
  }

  ChildOptions options(std::vector<std::string> args) const {
    ChildOptions o;
    o.args = {windowsEngine().string()};
    o.args.insert(o.args.end(), args.begin(), args.end());
    // The Windows program gets Windows paths; the audio goes nowhere (there is no sound card).
    o.env = {{"WINEPREFIX", prefix.string()},
             {"ENGINE_CA_FILE", windowsPath(sim->caFile)},
             {"SDL_AUDIODRIVER", "dummy"},
             {"SDL_DISKAUDIOFILE", std::nullopt}};
    o.timeout = kWineLimit;
    return o;
  }
  ChildResult engine(std::vector<std::string> args, std::string input = "") const {
    auto o = options(std::move(args));
    o.stdinText = std::move(input);
    return runChild(LIRATO_WINE_RUN, o);
  }

  // The next event on the engine's standard output for which `pred` holds; nullopt when none
  // came within `timeout`.
  static std::optional<json> awaitEvent(Child& e, const std::function<bool(const json&)>& pred,
                                        std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      auto line = e.readLine(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
      if (!line) break;
      const auto ev = json::parse(*line, nullptr, false);
      EXPECT_TRUE(ev.is_object()) << *line;
      if (ev.is_object() && pred(ev)) return ev;
    }
    return std::nullopt;
  }
  static json nextEvent(Child& e, const std::function<bool(const json&)>& pred,
                        std::chrono::milliseconds timeout = kWineLimit) {
    if (auto ev = awaitEvent(e, pred, timeout)) return *ev;
    ADD_FAILURE() << "no such event; stderr: " << e.errText();
    return json::object();
  }

  // What the simulator saw of the engine's connections, for a run that opened no session.
  std::string simulatorSeen() {
    const json st = sim->state();
    return "the simulator accepted " + st.value("tls_attempts", json(0)).dump() + " connections: " +
           st.value("tls_connections", json(0)).dump() + " completed TLS, " +
           st.value("tls_failures", json(0)).dump() + " failed it; its log:\n" + sim->takeLog();
  }

  TempDir dir;
  std::filesystem::path prefix = std::filesystem::path(LIRATO_BIN_DIR).parent_path() / "wine-engine-e2e-prefix";
  std::filesystem::path programData = prefix / "drive_c" / "ProgramData";
  std::unique_ptr<SimulatorProcess> sim;
};

TEST_F(EngineExeUnderWine, CommandsConfigureAndADesktopRun) {
  auto help = engine({"help"});
  EXPECT_EQ(help.exitCode, 0) << help.err;
  EXPECT_TRUE(help.out.starts_with("LiratoSound 0.8.4 (Windows x64)")) << help.out;

  auto version = engine({"version"});
  EXPECT_EQ(version.exitCode, 0) << version.err;
  EXPECT_NE(version.out.find("0.8.4"), std::string::npos) << version.out;

  auto info = engine({"desktop-info"});
  ASSERT_EQ(info.exitCode, 0) << info.err;
  auto before = json::parse(info.out);
  EXPECT_EQ(before["configured"], false);
  EXPECT_EQ(before["running"], false);
  EXPECT_EQ(before["data_directory"], "C:\\ProgramData\\LiratoSound");

  const json settings{{"backend", "oto"}, {"server", sim->server}, {"asio_driver", ""}, {"sample_rate", 0},
                      {"buffer_size", 0}, {"channels", 0},         {"mode", "stereo"}};
  auto saved = engine({"desktop-configure"}, json{{"settings", settings}, {"token", sim->token}}.dump() + "\n");
  ASSERT_EQ(saved.exitCode, 0) << saved.err;
  EXPECT_EQ(json::parse(saved.out), json({{"saved", true}})) << saved.out;
  EXPECT_EQ(json::parse(engine({"desktop-info"}).out)["configured"], true);
  // The credential is sealed: the token is nowhere in the saved file.
  const auto config = readFile(programData / "LiratoSound" / "config.json");
  EXPECT_FALSE(config.empty());
  EXPECT_EQ(config.find(sim->token), std::string::npos);

  auto o = options({"run", "--desktop"});
  o.closeStdin = false;
  // Wine's own error lines (a library it cannot load, a socket or TLS failure) go to standard
  // error beside the engine's log, which says why the server was not reached.
  o.env["WINEDEBUG"] = "-all,err+all";
  const auto sessionStatus = [](const json& ev) { return ev["type"] == "status" && ev.contains("zones"); };
  auto e = std::make_unique<Child>(LIRATO_WINE_RUN, o);
  auto status = awaitEvent(*e, sessionStatus, kFirstSessionLimit);
  if (!status) {
    // Under Wine in CI's sandbox an engine.exe has reached no server for minutes while every
    // other one in the same run did; it never happened elsewhere. Everything it and the simulator
    // said is printed, and the run is tried once more in a new wineserver.
    std::cerr << "engine.exe opened no session in " << kFirstSessionLimit.count() << " s; its output:\n"
              << e->errText() << "\n" << simulatorSeen() << "\nstarting it again in a new wineserver\n";
    e->signal(SIGKILL);
    e->wait(kWineLimit);
    runChild(LIRATO_WINE_ENV, wineOptions({"stop"}));
    e = std::make_unique<Child>(LIRATO_WINE_RUN, o);
    status = awaitEvent(*e, sessionStatus, kWineLimit);
  }
  ASSERT_TRUE(status) << "no session; stderr: " << e->errText() << "\n" << simulatorSeen();
  ASSERT_EQ((*status)["zones"].size(), 3u) << status->dump();

  e->write(json{{"request_id", "p1"}, {"zone_id", "salon"}, {"config_revision", 1}, {"action", "play"}}.dump() + "\n");
  auto done = nextEvent(*e, [](const json& ev) {
    return ev["type"] == "command_result" && ev["request_id"] == "p1" && ev["result"]["outcome"] != "pending";
  });
  EXPECT_EQ(done["result"]["outcome"], "succeeded") << done.dump();
  // Status keeps flowing while it plays, and reports the zone playing.
  auto playing = nextEvent(*e, [](const json& ev) {
    if (ev["type"] != "status" || !ev.contains("report")) return false;
    for (const auto& z : ev["report"].value("zones", json::array())) {
      if (z.value("zone_id", "") == "salon" && z.value("state", "") == "playing") return true;
    }
    return false;
  });
  EXPECT_FALSE(playing.empty());
  EXPECT_EQ(sim->state()["media"]["downloads"]["s1"], 1);

  // Ctrl+C (Wine delivers SIGINT as CTRL_C_EVENT) ends the run cleanly.
  e->signal(SIGINT);
  EXPECT_EQ(e->wait(kWineLimit), 0) << e->errText();
}

}  // namespace
}  // namespace lirato::testing
