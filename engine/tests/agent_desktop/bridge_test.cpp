#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <set>
#include <thread>

#include "localconfig/store.hpp"
#include "support/simulator.hpp"

namespace lirato::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

const std::string kDPAPI =
    "DPAPI fallo; configure la credencial en esta maquina con el mismo usuario de Windows que ejecutara el agente: ";

class DesktopBridge : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(binPath("lirato-devserver"))) GTEST_SKIP() << "lirato-devserver not built";
    sim = std::make_unique<SimulatorProcess>(dir.path() / "sim", threeZoneVenue());
  }
  ChildResult engine(std::vector<std::string> args, std::string input = "") const {
    ChildOptions o;
    o.args = std::move(args);
    o.env = machine.env(sim.get());
    o.stdinText = std::move(input);
    return runChild(binPath("engine"), o);
  }
  json info() const {
    auto r = engine({"desktop-info"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return json::parse(r.out);
  }
  json settings() const {
    return {{"backend", "oto"},  {"server", "  " + sim->server + " "},
            {"asio_driver", ""}, {"sample_rate", 0},
            {"buffer_size", 0},  {"channels", 0},
            {"mode", "stereo"}};
  }
  json withExtra() const {
    json s = settings();
    s["otro"] = 1;
    return s;
  }
  // The next event for which `pred` holds; every line on the way must be one whole JSON object.
  json nextEvent(Child& e, const std::function<bool(const json&)>& pred, std::chrono::milliseconds timeout = 30s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      auto line = e.readLine(
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
      if (!line) break;
      const auto ev = json::parse(*line, nullptr, false);
      EXPECT_TRUE(ev.is_object()) << *line;
      if (ev.is_object() && pred(ev)) return ev;
    }
    ADD_FAILURE() << "no such event; stderr: " << e.errText();
    return json::object();
  }
  static auto resultFor(const std::string& id) {
    return [id](const json& ev) { return ev["type"] == "command_result" && ev["request_id"] == id; };
  }
  static bool isStatus(const json& ev) { return ev["type"] == "status"; }

  TempDir dir;
  EngineMachine machine{dir.path() / "machine"};
  std::unique_ptr<SimulatorProcess> sim;
};

TEST_F(DesktopBridge, InfoAndConfigure) {
  auto extra = engine({"desktop-info", "x"});
  EXPECT_EQ(extra.exitCode, 1);
  EXPECT_EQ(extra.err, "Error: el puente no acepta argumentos adicionales\n");
  EXPECT_TRUE(extra.out.empty());

  const auto before = info();
  EXPECT_EQ(before["protocol"], 1);
  EXPECT_EQ(before["version"], "0.8.4");
  EXPECT_EQ(before["configured"], false);
  EXPECT_EQ(before["running"], false);
  EXPECT_FALSE(before.contains("settings"));
  EXPECT_EQ(before["capabilities"],
            json({"play", "pause", "resume", "stop", "next", "previous", "volume", "playlist_read"}));
  EXPECT_EQ(before["data_directory"], (machine.programData / "LiratoSound").string());

  struct Bad {
    std::string input;
    std::string error;
  };
  const Bad bad[] = {
      {json{{"settings", settings()}, {"token", "t"}, {"extra", 1}}.dump(), "configuracion del puente invalida"},
      {json{{"settings", withExtra()}, {"token", "t"}}.dump(), "configuracion del puente invalida"},
      {json{{"settings", {{"sample_rate", "48000"}}}, {"token", "t"}}.dump(), "configuracion del puente invalida"},
      {"{\"settings\": ", "configuracion del puente invalida"},
      {json{{"settings", settings()}, {"token", "t"}}.dump() + "\n{}", "se esperaba una sola configuracion"},
      {json{{"settings", settings()}, {"token", " "}}.dump(),
       "ingrese el token del equipo para guardar la configuracion"},
  };
  for (const auto& b : bad) {
    auto r = engine({"desktop-configure"}, b.input);
    EXPECT_EQ(r.exitCode, 1) << b.input;
    EXPECT_EQ(r.err, "Error: " + b.error + "\n") << b.input;
    EXPECT_TRUE(r.out.empty());
  }
  EXPECT_EQ(info()["configured"], false);

  auto saved = engine({"desktop-configure"}, json{{"settings", settings()}, {"token", sim->token}}.dump() + "\n");
  EXPECT_EQ(saved.exitCode, 0) << saved.err;
  EXPECT_EQ(saved.out, "{\"saved\":true}\n");
  // An empty token keeps the stored credential.
  auto mono = settings();
  mono["mode"] = "mono";
  EXPECT_EQ(engine({"desktop-configure"}, json{{"settings", mono}, {"token", ""}}.dump()).exitCode, 0);
  auto after = engine({"desktop-info"});
  const std::string settingsText = "\"settings\":{\"backend\":\"oto\",\"server\":\"" + sim->server +
                                   "\",\"asio_driver\":\"\",\"sample_rate\":0,\"buffer_size\":0,\"channels\":0,"
                                   "\"mode\":\"mono\"}";
  EXPECT_NE(after.out.find(settingsText), std::string::npos) << after.out;  // record order, trimmed server
  EXPECT_EQ(json::parse(after.out)["configured"], true);
  {
    testing::ScopedEnv home("HOME", machine.home.string());
    testing::ScopedEnv xdg("XDG_CONFIG_HOME", std::nullopt);
    auto loaded = localconfig::Load(machine.programData / "LiratoSound");
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(loaded->token, sim->token);
  }

  // Another user's credential: not configured, with the reason.
  ChildOptions o;
  o.args = {"desktop-info"};
  o.env = machine.env(sim.get());
  o.env["HOME"] = (dir.path() / "otro").string();
  std::filesystem::create_directories(dir.path() / "otro");
  auto foreign = runChild(binPath("engine"), o);
  const auto f = json::parse(foreign.out);
  EXPECT_EQ(f["configured"], false);
  EXPECT_TRUE(f["configuration_error"].get<std::string>().starts_with(kDPAPI));

  // While an engine runs, the bridge sees it and refuses to configure.
  auto running = machine.start(*sim, true);
  nextEvent(*running, isStatus);
  EXPECT_EQ(info()["running"], true);
  auto locked = engine({"desktop-configure"}, json{{"settings", settings()}, {"token", "x"}}.dump());
  EXPECT_TRUE(locked.err.starts_with("Error: no se pudo bloquear LiratoSound")) << locked.err;
  running->write("  stop \n");
  EXPECT_EQ(running->wait(30s), 0);
  EXPECT_EQ(info()["running"], false);
}

// Something other than a regular file in config.json's place: the probe of the desktop app and
// `run` both answer at once with the unreadable-configuration message (a FIFO used to block
// both at the open, a link was followed).
TEST_F(DesktopBridge, ConfigurationThatIsNoRegularFileFailsAtOnce) {
  machine.configure(*sim);
  const auto dataDir = machine.programData / "LiratoSound";
  const auto file = dataDir / "config.json";
  std::filesystem::rename(file, dataDir / "saved.json");
  struct Case {
    const char* name;
    std::function<void()> plant;
    std::string reason;
  };
  const Case cases[] = {
      {"FIFO", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, "no es un archivo regular"},
      {"link to the saved configuration", [&] { std::filesystem::create_symlink(dataDir / "saved.json", file); },
       "Too many levels of symbolic links"},
      {"dangling link", [&] { std::filesystem::create_symlink(dataDir / "nowhere.json", file); },
       "Too many levels of symbolic links"},
  };
  const std::string message = "leer configuracion; ejecute engine.exe configure: open " + file.string() + ": ";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(file);
    c.plant();
    ChildOptions o;
    o.env = machine.env(sim.get());
    o.timeout = 30s;  // far more than either needs; a blocked open is killed and shows as -1
    o.args = {"desktop-info"};
    auto probe = runChild(binPath("engine"), o);
    ASSERT_EQ(probe.exitCode, 0) << probe.err;
    const auto reply = json::parse(probe.out);
    EXPECT_EQ(reply["configured"], false);
    EXPECT_EQ(reply["configuration_error"], message + c.reason);
    o.args = {"run", "--desktop"};
    auto run = runChild(binPath("engine"), o);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "Error: " + message + c.reason + "\n");
    // The app hears of it as one event, with its kind, before the process ends.
    ASSERT_FALSE(run.out.empty());
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1) << run.out;
    const auto event = json::parse(run.out);
    EXPECT_EQ(event["type"], "startup_error");
    EXPECT_EQ(event["code"], "configuration");
    EXPECT_EQ(event["message"], message + c.reason);
  }
}

TEST_F(DesktopBridge, RequestsInDesktopMode) {
  machine.configure(*sim);
  auto e = machine.start(*sim, true);
  auto status = nextEvent(*e, [](const json& ev) { return isStatus(ev) && ev.contains("zones"); });
  ASSERT_EQ(status["zones"].size(), 3u);
  EXPECT_EQ(status["zones"][0],
            json({{"zone_id", "salon"}, {"name", "Salón"}, {"playlist", "Tarde"}, {"songs", {"s1", "s2", "s3"}}}));

  // One line each: garbage, a control in the wrong case, no id, an id too long, two values,
  // a request and garbage behind a NUL byte, two requests joined by one.
  const std::string nul(1, '\0');
  for (const std::string& line :
       {std::string("no soy json"), std::string("STOP"), std::string(R"({"zone_id":"salon","action":"play"})"),
        R"({"request_id":")" + std::string(129, 'x') + R"(","zone_id":"salon","action":"play"})",
        std::string(R"({"request_id":"a","zone_id":"salon","action":"stop"} {})"), std::string(""),
        R"({"request_id":"n1","zone_id":"salon","action":"stop"})" + nul + "GARBAGE",
        R"({"request_id":"n2","zone_id":"salon","action":"stop"})" + nul +
            R"({"request_id":"n3","zone_id":"salon","action":"stop"})"}) {
    e->write(line + "\n");
    // A request that ran would answer before the log event (or instead of it).
    const auto log =
        nextEvent(*e, [](const json& ev) { return ev["type"] == "log" || ev["type"] == "command_result"; });
    EXPECT_EQ(log["type"], "log") << log.dump();
    EXPECT_EQ(log["message"], "Orden desktop invalida");
    EXPECT_EQ(log["at"], "0001-01-01T00:00:00Z");
  }

  const auto play = json{{"request_id", "p1"}, {"zone_id", "salon"}, {"config_revision", 1}, {"action", "play"}};
  e->write(play.dump() + "\n");
  EXPECT_EQ(nextEvent(*e, resultFor("p1"))["result"]["outcome"], "pending");
  const auto done = nextEvent(*e, resultFor("p1"));
  EXPECT_EQ(done["result"]["outcome"], "succeeded");
  // The same identifier again is answered again, not executed again.
  e->write(play.dump() + "\n");
  EXPECT_EQ(nextEvent(*e, resultFor("p1"))["result"], done["result"]);
  EXPECT_EQ(sim->state()["media"]["downloads"]["s1"], 1);

  struct Case {
    json request;
    std::string code, message;
  };
  const Case cases[] = {
      {{{"request_id", "v1"}, {"zone_id", "salon"}, {"config_revision", 1}, {"action", "volume"}, {"volume", 101}},
       "invalid_volume",
       "El volumen debe ser un entero entre 0 y 100"},
      {{{"request_id", "v2"}, {"zone_id", "salon"}, {"config_revision", 1}, {"action", "pause"}, {"volume", 5}},
       "invalid_volume",
       "Solo volume admite el parametro volume"},
      {{{"request_id", "v3"}, {"zone_id", "salon"}, {"config_revision", 1}, {"action", "seek"}},
       "unsupported_action",
       "Accion desktop no admitida"},
      {{{"request_id", "v4"}, {"zone_id", "salon"}, {"config_revision", 0}, {"action", "volume"}, {"volume", 5}},
       "config_revision_mismatch",
       "La configuracion cambio; actualice el estado"},
      {{{"request_id", "v5"}, {"zone_id", "salon"}, {"config_revision", 0}, {"action", "play"}},
       "config_revision_mismatch",
       "Revisión distinta de la aplicada"},
  };
  for (const auto& c : cases) {
    e->write(c.request.dump() + "\n");
    const auto r = nextEvent(*e, resultFor(c.request["request_id"]));
    EXPECT_EQ(r["result"]["error"]["code"], c.code);
    EXPECT_EQ(r["result"]["error"]["message"], c.message);
  }

  // A desktop volume shows in status events, never in the server's reports.
  e->write(
      json{{"request_id", "vol"}, {"zone_id", "terraza"}, {"config_revision", 1}, {"action", "volume"}, {"volume", 30}}
          .dump() +
      "\n");
  EXPECT_EQ(nextEvent(*e, resultFor("vol"))["result"]["outcome"], "succeeded");
  const auto terraza = [](const json& ev) {
    for (const auto& z : ev["report"]["zones"]) {
      if (z["zone_id"] == "terraza") return z["volume"];
    }
    return json();
  };
  EXPECT_EQ(terraza(nextEvent(*e, isStatus)), 30);
  const auto beats = sim->state()["heartbeats"];
  for (const auto& z : beats.back()["zones"]) {
    if (z["zone_id"] == "terraza") {
      EXPECT_EQ(z["volume"], 60);
    }
  }
  // A new revision made for another zone keeps it.
  sim->admin("PATCH", "/admin/zones/salon", {{"name", "Salón grande"}});
  EXPECT_EQ(terraza(nextEvent(
                *e, [&](const json& ev) { return isStatus(ev) && ev["report"]["applied_config_revision"] == 2; })),
            30);

  // A desktop play replaces a server play still loading.
  sim->admin("POST", "/admin/media/hold", {{"song_id", "s1"}, {"hold", true}});
  const auto server = sim->command({{"zone_id", "salon"}, {"action", "play"}, {"song_id", "s1"}});
  ASSERT_TRUE(eventually([&] { return sim->state()["media"]["waiting"].contains("s1"); }));
  e->write(
      json{{"request_id", "p2"}, {"zone_id", "salon"}, {"config_revision", 2}, {"action", "play"}, {"song_id", "s2"}}
          .dump() +
      "\n");
  nextEvent(*e, resultFor("p2"));
  ASSERT_TRUE(eventually([&] { return !sim->results(server).empty(); }));
  EXPECT_EQ(sim->results(server)[0]["error"]["code"], "command_superseded");
  sim->admin("POST", "/admin/media/hold", {{"song_id", "s1"}, {"hold", false}});

  // The end of standard input is an orderly stop.
  e->closeStdin();
  EXPECT_EQ(e->wait(30s), 0) << e->errText();
}

// A volume set from the app lasts while new revisions leave that zone's configured volume as it
// was, and gives way, with a line in the engine's log, to a revision that changes it.
TEST_F(DesktopBridge, ADesktopVolumeLastsUntilTheServerChangesThatZonesVolume) {
  machine.configure(*sim);
  auto e = machine.start(*sim, true);
  nextEvent(*e, [](const json& ev) { return isStatus(ev) && ev.contains("zones"); });
  const auto rev = [&] { return sim->state()["config"]["config_revision"].get<std::int64_t>(); };
  const auto volumeOf = [](const json& ev, const std::string& id) {
    for (const auto& z : ev["report"]["zones"]) {
      if (z["zone_id"] == id) return z["volume"];
    }
    return json();
  };
  const json otherPlaylist = {
      {"playlist_id", "pl-otra"},
      {"name", "Otra"},
      {"songs", {{{"song_id", "s1"}, {"file", (fixturesDir() / "stereo-44100.mp3").string()}}}}};
  struct Case {
    const char* name;
    const char* zone;  // the zone the revision is made for
    json change;
    int serverVolume;  // what terraza shows when the server's value applies; 0: the app's stays
  };
  const Case cases[] = {
      {"another zone's volume", "salon", {{"volume", 80}}, 0},
      {"another zone's playlist", "salon", {{"playlist", otherPlaylist}}, 0},
      {"this zone's playlist", "terraza", {{"playlist", otherPlaylist}}, 0},
      {"this zone's volume", "terraza", {{"volume", 70}}, 70},
  };
  int set = 20;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ++set;
    const std::string id = "v" + std::to_string(set);
    e->write(json{{"request_id", id},
                  {"zone_id", "terraza"},
                  {"config_revision", rev()},
                  {"action", "volume"},
                  {"volume", set}}
                 .dump() +
             "\n");
    ASSERT_EQ(nextEvent(*e, resultFor(id))["result"]["outcome"], "succeeded");
    const auto before = rev();
    sim->admin("PATCH", std::string("/admin/zones/") + c.zone, c.change);
    const auto revision = rev();
    ASSERT_GT(revision, before);
    const auto applied = nextEvent(
        *e, [&](const json& ev) { return isStatus(ev) && ev["report"]["applied_config_revision"] == revision; });
    EXPECT_EQ(volumeOf(applied, "terraza"), c.serverVolume ? c.serverVolume : set);
  }
  // Said once, for the revision that changed terraza's own volume (the log is in order, so the
  // kept ones would have been written before it).
  const std::string said =
      "Zona \"Terraza\": el servidor fijó el volumen en 70 %, en lugar del 24 % puesto desde la app";
  ASSERT_TRUE(eventually([&] { return e->errText().find(said) != std::string::npos; })) << e->errText();
  const std::string err = e->errText();
  std::size_t times = 0;
  for (auto at = err.find("el servidor fijó el volumen"); at != std::string::npos;
       at = err.find("el servidor fijó el volumen", at + 1)) {
    ++times;
  }
  EXPECT_EQ(times, 1u) << err;
  e->closeStdin();
  EXPECT_EQ(e->wait(30s), 0) << e->errText();
}

// The level a status event shows for a zone is the peak of its last second after its volume:
// a tone made 6 dB below full scale reads about -6 dBFS, about -12 at half volume, and nothing
// at all once the zone stops (nor on the zones that never played).
TEST_F(DesktopBridge, StatusShowsEachZonesLevelAfterItsVolume) {
  const auto song = makeToneSong(dir.path(), "largo", 440, 660, 60);
  sim->admin(
      "PATCH", "/admin/zones/salon",
      {{"playlist",
        {{"playlist_id", "pl-largo"}, {"name", "Largo"}, {"songs", {{{"song_id", "t1"}, {"file", song.string()}}}}}}});
  machine.configure(*sim);
  auto e = machine.start(*sim, true);
  const auto zone = [](const json& ev, const std::string& id) {
    for (const auto& z : ev.value("zones", json::array())) {
      if (z["zone_id"] == id) return z;
    }
    return json::object();
  };
  const auto levelWithin = [&](double low, double high) {
    return [&, low, high](const json& ev) {
      if (!isStatus(ev) || !zone(ev, "salon").contains("level_dbfs")) return false;
      const double db = zone(ev, "salon")["level_dbfs"];
      return db >= low && db <= high;
    };
  };
  const auto before = nextEvent(*e, [](const json& ev) { return isStatus(ev) && ev.contains("zones"); });
  for (const auto& z : before["zones"]) EXPECT_FALSE(z.contains("level_dbfs")) << z.dump();

  const auto rev = [&] { return sim->state()["config"]["config_revision"]; };
  e->write(json{{"request_id", "p1"}, {"zone_id", "salon"}, {"config_revision", rev()}, {"action", "play"}}.dump() +
           "\n");
  EXPECT_EQ(nextEvent(*e, resultFor("p1"))["result"]["outcome"], "pending");
  EXPECT_EQ(nextEvent(*e, resultFor("p1"))["result"]["outcome"], "succeeded");
  // The encoder may overshoot the tone's peak a little.
  const auto loud = nextEvent(*e, levelWithin(-7.5, -5.0));
  EXPECT_FALSE(zone(loud, "terraza").contains("level_dbfs"));

  e->write(
      json{{"request_id", "v1"}, {"zone_id", "salon"}, {"config_revision", rev()}, {"action", "volume"}, {"volume", 50}}
          .dump() +
      "\n");
  EXPECT_EQ(nextEvent(*e, resultFor("v1"))["result"]["outcome"], "succeeded");
  nextEvent(*e, levelWithin(-13.5, -11.0));

  e->write(json{{"request_id", "s1"}, {"zone_id", "salon"}, {"config_revision", rev()}, {"action", "stop"}}.dump() +
           "\n");
  EXPECT_EQ(nextEvent(*e, resultFor("s1"))["result"]["outcome"], "succeeded");
  nextEvent(*e, [&](const json& ev) { return isStatus(ev) && !zone(ev, "salon").contains("level_dbfs"); });
  e->closeStdin();
  EXPECT_EQ(e->wait(30s), 0) << e->errText();
}

// While the configuration cannot be fetched, a play from the app still gets its final result
// when its load ends; a server command loading at the same time waits for the next cycle that
// reaches the server, since its result goes through the journal and a confirmation.
TEST_F(DesktopBridge, ADesktopPlayIsAnsweredDuringAConfigurationOutage) {
  machine.configure(*sim);
  auto e = machine.start(*sim, true);
  nextEvent(*e, [](const json& ev) { return isStatus(ev) && ev.contains("zones"); });
  for (const char* id : {"s2", "m1"}) sim->admin("POST", "/admin/media/hold", {{"song_id", id}, {"hold", true}});
  const auto waiting = [&](const char* id) { return sim->state()["media"]["waiting"].contains(id); };

  const auto server = sim->command({{"zone_id", "terraza"}, {"action", "play"}, {"song_id", "m1"}});
  ASSERT_TRUE(eventually([&] { return waiting("m1"); }));
  sim->admin("POST", "/admin/faults", {{"path_prefix", "/config"}, {"status", 503}, {"count", 1000000}});
  nextEvent(*e,
            [](const json& ev) { return ev["type"] == "connection" && ev["channel"] == "sync" && !ev["connected"]; });

  e->write(
      json{{"request_id", "p1"}, {"zone_id", "salon"}, {"config_revision", 1}, {"action", "play"}, {"song_id", "s2"}}
          .dump() +
      "\n");
  EXPECT_EQ(nextEvent(*e, resultFor("p1"))["result"]["outcome"], "pending");
  ASSERT_TRUE(eventually([&] { return waiting("s2"); }));
  for (const char* id : {"s2", "m1"}) sim->admin("POST", "/admin/media/hold", {{"song_id", id}, {"hold", false}});

  const auto done = nextEvent(*e, resultFor("p1"));
  EXPECT_EQ(done["result"]["outcome"], "succeeded") << done.dump();
  // Still in the outage: no configuration has been served since it began.
  EXPECT_FALSE(sim->state()["faults"].empty());
  EXPECT_TRUE(sim->results(server).empty()) << "a server command waits for a good cycle";

  sim->admin("DELETE", "/admin/faults");
  ASSERT_TRUE(eventually([&] { return !sim->results(server).empty(); }, 90s));
  EXPECT_EQ(sim->results(server)[0]["outcome"], "succeeded");
  e->closeStdin();
  EXPECT_EQ(e->wait(30s), 0) << e->errText();
}

TEST_F(DesktopBridge, AFloodOfLinesLosesNothing) {
  machine.configure(*sim);
  auto e = machine.start(*sim, true);
  nextEvent(*e, isStatus);
  // 10,000 malformed lines and 1,000 requests, written as fast as the pipe takes them while
  // another thread reads: every line out is one whole JSON value and nothing is lost.
  std::jthread writer([&] {
    std::string burst;
    for (int i = 0; i < 11000; ++i) {
      if (i % 11 == 10) {
        burst += json{
            {"request_id", "r" + std::to_string(i)},
            {"zone_id", "barra"},
            {"config_revision", 1},
            {"action",
             "stop"}}.dump();
      } else {
        burst += "{malformada " + std::to_string(i);
      }
      burst += "\n";
    }
    e->write(burst);
  });
  int logs = 0;
  std::set<std::string> answered;
  while (logs < 10000 || answered.size() < 1000) {
    auto line = e->readLine(60s);
    ASSERT_TRUE(line.has_value()) << "events stopped at " << logs << " logs, " << answered.size() << " results";
    const auto ev = json::parse(*line, nullptr, false);
    ASSERT_TRUE(ev.is_object()) << *line;
    if (ev["type"] == "log") ++logs;
    if (ev["type"] == "command_result") {
      EXPECT_EQ(ev["result"]["outcome"], "succeeded");
      answered.insert(ev["request_id"]);
    }
  }
  writer.join();
  EXPECT_EQ(logs, 10000);
  // Still at work: one more request is answered.
  e->write(json{{"request_id", "ultima"}, {"zone_id", "salon"}, {"config_revision", 1}, {"action", "stop"}}.dump() +
           "\n");
  EXPECT_EQ(nextEvent(*e, resultFor("ultima"))["result"]["outcome"], "succeeded");
  e->write("stop\n");
  EXPECT_EQ(e->wait(30s), 0);
}

TEST_F(DesktopBridge, OneProcessAnswersAtMost4096RequestIdentifiers) {
  machine.configure(*sim);
  auto e = machine.start(*sim, true);
  nextEvent(*e, isStatus);
  std::string burst;
  for (int i = 0; i < 4096; ++i) {
    burst +=
        json{
            {"request_id", "id-" + std::to_string(i)}, {"zone_id", "salon"}, {"config_revision", 1}, {"action", "seek"}}
            .dump() +
        "\n";
  }
  // Written from another thread while this one reads, as the app does.
  std::jthread writer([&] { e->write(burst); });
  nextEvent(*e, resultFor("id-4095"), 120s);
  writer.join();
  e->write(json{{"request_id", "una-mas"}, {"zone_id", "salon"}, {"config_revision", 1}, {"action", "stop"}}.dump() +
           "\n");
  const auto limited = nextEvent(*e, resultFor("una-mas"));
  EXPECT_EQ(limited["result"]["error"]["code"], "session_limit");
  EXPECT_EQ(limited["result"]["error"]["message"], "Reinicie el motor para abrir otra sesion de control");
  // A known identifier is still answered with its stored result.
  e->write(json{{"request_id", "id-7"}, {"zone_id", "salon"}, {"config_revision", 1}, {"action", "seek"}}.dump() +
           "\n");
  EXPECT_EQ(nextEvent(*e, resultFor("id-7"))["result"]["error"]["code"], "unsupported_action");
  e->write("stop\n");
  EXPECT_EQ(e->wait(30s), 0);
}

}  // namespace
}  // namespace lirato::testing
