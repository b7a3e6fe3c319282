// The engine as a venue runs it: the real `engine` program against the real management-server
// simulator over HTTPS, with SDL's disk driver recording what the zones played.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <random>
#include <set>
#include <thread>

#include "support/simulator.hpp"

namespace lirato::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

const std::string kApi = "/api/v1/engine";

class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(binPath("lirato-devserver"))) GTEST_SKIP() << "lirato-devserver not built";
  }

  void startSimulator(json venue = threeZoneVenue()) {
    sim = std::make_unique<SimulatorProcess>(dir.path() / "sim", venue);
    machine.configure(*sim);
  }
  // Starts an engine (any earlier one has ended) and waits until it is connected: its first
  // configuration applied and reported. Counted from the start, so that an earlier engine's
  // reports do not answer for this one.
  std::unique_ptr<Child> startEngine(bool desktop = false) {
    const auto before = sim->state()["heartbeat_count"].get<std::int64_t>();
    auto e = machine.start(*sim, desktop);
    EXPECT_TRUE(eventually(
        [&] {
          const auto s = sim->state();
          return s["heartbeat_count"].get<std::int64_t>() > before && !s["heartbeats"].empty() &&
                 s["heartbeats"].back().value("applied_config_revision", 0) >= 1;
        },
        60s))
        << e->errText();
    return e;
  }
  // A report the engine made after the server had the result of a command: the heartbeat task
  // reports one at a time, so of the reports that reach the server after the result, the second
  // was made after the first was answered, and so after the result was sent.
  json reportAfterResult(const std::string& id) const {
    (void)finalResult(id);
    const auto seen = sim->state()["heartbeat_count"].get<std::int64_t>();
    EXPECT_TRUE(eventually([&] { return sim->state()["heartbeat_count"].get<std::int64_t>() >= seen + 2; }))
        << "no report after the result of " << id;
    return lastHeartbeat();
  }
  // A stereo MP3 of two steady tones, long enough to be still playing when the test looks.
  std::filesystem::path longSong(int seconds) const {
    const auto wav = (dir.path() / "long.wav").string();
    const auto mp3 = dir.path() / "long.mp3";
    const std::string make = "sox -q -n -r 44100 -c 2 -b 16 " + wav + " synth " + std::to_string(seconds) +
                             " sine 440 sine 660 gain -6 && lame --quiet -b 128 " + wav + " " + mp3.string();
    EXPECT_EQ(std::system(make.c_str()), 0) << make;
    return mp3;
  }
  static json zoneIn(const json& report, const std::string& zone) {
    for (const auto& z : report.value("zones", json::array())) {
      if (z["zone_id"] == zone) return z;
    }
    return json::object();
  }

  json lastHeartbeat() const {
    const auto s = sim->state();
    return s["heartbeats"].empty() ? json::object() : s["heartbeats"].back();
  }
  json zoneReport(const std::string& zone) const {
    for (const auto& z : lastHeartbeat().value("zones", json::array())) {
      if (z["zone_id"] == zone) return z;
    }
    return json::object();
  }
  // Waits for the first result of a command.
  json finalResult(const std::string& id, std::chrono::milliseconds timeout = 60s) const {
    json r;
    EXPECT_TRUE(eventually(
        [&] {
          r = sim->results(id);
          return !r.empty();
        },
        timeout))
        << "no result for " << id;
    return r.empty() ? json::object() : r.front();
  }
  static std::string code(const json& result) {
    return result.contains("error") && result["error"].is_object() ? result["error"].value("code", "") : "";
  }
  json mediaCount(const std::string& key, const std::string& song) const {
    const auto m = sim->state()["media"];
    return m.contains(key) && m[key].contains(song) ? m[key][song] : json(0);
  }
  void hold(const std::string& song, bool on) const { sim->admin("POST", "/admin/media/hold", {{"song_id", song}, {"hold", on}}); }
  bool waitingFor(const std::string& song) const { return mediaCount("waiting", song).get<int>() > 0; }

  // Every file the engine wrote, its log and what it printed must not carry the token.
  void expectTokenNowhere(const std::string& printed) const {
    EXPECT_EQ(printed.find(sim->token), std::string::npos);
    for (const auto& e : std::filesystem::recursive_directory_iterator(machine.root)) {
      if (!e.is_regular_file() || e.path().filename() == "config.json") continue;
      EXPECT_EQ(readFile(e.path()).find(sim->token), std::string::npos) << e.path();
    }
  }

  TempDir dir;
  EngineMachine machine{dir.path() / "machine"};
  std::unique_ptr<SimulatorProcess> sim;
};

TEST_F(EndToEnd, ServerCommandsReachTheZones) {
  startSimulator();
  auto engine = startEngine();

  const auto play = sim->command({{"zone_id", "salon"}, {"action", "play"}});
  EXPECT_EQ(finalResult(play)["outcome"], "succeeded");
  EXPECT_TRUE(eventually([&] { return zoneReport("salon")["state"] == "playing"; }));
  EXPECT_EQ(zoneReport("salon")["song_id"], "s1");
  struct Step {
    std::string action;
    std::string song;  // the selected song reported afterwards
  };
  for (const Step& step : {Step{"pause", "s1"}, Step{"resume", "s1"}, Step{"next", "s2"}, Step{"previous", "s1"},
                           Step{"previous", "s3"}, Step{"stop", "s3"}}) {
    const auto id = sim->command({{"zone_id", "salon"}, {"action", step.action}});
    const auto r = finalResult(id);
    EXPECT_EQ(r["outcome"], "succeeded") << step.action << " " << r.dump();
    // The step's own outcome: a pause, a resume or a stop keeps the song of the step before, so a
    // report that merely already says it proves nothing.
    EXPECT_EQ(zoneIn(reportAfterResult(id), "salon")["song_id"], step.song) << step.action;
  }

  struct Refused {
    json command;
    std::string code;
  };
  const Refused refused[] = {
      {{{"zone_id", "barra"}, {"action", "play"}}, "empty_playlist"},
      {{{"zone_id", "salon"}, {"action", "pause"}, {"song_id", "s1"}}, "invalid_song"},
      {{{"zone_id", "salon"}, {"action", "play"}, {"song_id", "m1"}}, "song_not_assigned"},
      {{{"zone_id", "salon"}, {"action", "play"}, {"config_revision", 99}}, "config_revision_mismatch"},
      {{{"zone_id", "salon"}, {"action", "stop"}, {"expires_in_seconds", -1}}, "command_expired"},
      {{{"zone_id", "cocina"}, {"action", "stop"}}, "zone_not_assigned"},
  };
  std::vector<std::string> ids;
  for (const auto& r : refused) ids.push_back(sim->command(r.command));
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const auto r = finalResult(ids[i]);
    EXPECT_EQ(r["outcome"], "failed");
    EXPECT_EQ(code(r), refused[i].code) << r.dump();
  }

  // Heartbeats number their reports without repeats and carry every zone.
  const auto beats = sim->state()["heartbeats"];
  ASSERT_GE(beats.size(), 2u);
  for (std::size_t i = 1; i < beats.size(); ++i) {
    EXPECT_GT(beats[i]["report_sequence"].get<std::int64_t>(), beats[i - 1]["report_sequence"].get<std::int64_t>());
  }
  EXPECT_EQ(beats.back()["zones"].size(), 3u);

  // What SDL recorded is the stereo fixture with its tones on the right sides.
  const std::string pcm = readFile(machine.audioFile);
  ASSERT_GT(pcm.size(), 44100u * 4);
  EXPECT_GT(toneShare(pcm, 0, 440), 0.2);
  EXPECT_GT(toneShare(pcm, 1, 660), 0.2);
  EXPECT_LT(toneShare(pcm, 0, 660), 0.02);
  EXPECT_LT(toneShare(pcm, 1, 440), 0.02);

  // An interrupt is an orderly stop that releases every lock: a new engine starts at once.
  engine->signal(SIGINT);
  EXPECT_EQ(engine->wait(30s), 0) << engine->errText();
  const auto sessions = sim->state()["sessions"].size();
  auto again = machine.start(*sim);
  EXPECT_TRUE(eventually([&] { return sim->state()["sessions"].size() > sessions; })) << again->errText();
  again->signal(SIGINT);
  EXPECT_EQ(again->wait(30s), 0);
  expectTokenNowhere(engine->errText() + again->errText());
}

TEST_F(EndToEnd, NewerCommandsSupersedeLoadsInFlight) {
  startSimulator();
  auto engine = startEngine();
  hold("s1", true);
  const auto first = sim->command({{"zone_id", "salon"}, {"action", "play"}, {"song_id", "s1"}});
  const auto second = sim->command({{"zone_id", "salon"}, {"action", "play"}, {"song_id", "s2"}});
  EXPECT_EQ(code(finalResult(first)), "command_superseded");
  EXPECT_EQ(finalResult(second)["outcome"], "succeeded");
  // The replaced load let go of its download (when it had got as far as asking for it: two
  // commands of one batch may replace a load before its request leaves).
  ASSERT_TRUE(eventually([&] { return !waitingFor("s1"); })) << sim->state()["media"].dump();

  // A stop while a song downloads ends that load, and the download with it.
  const auto loading = sim->command({{"zone_id", "salon"}, {"action", "play"}, {"song_id", "s1"}});
  ASSERT_TRUE(eventually([&] { return waitingFor("s1"); })) << sim->state()["media"].dump();
  const auto stop = sim->command({{"zone_id", "salon"}, {"action", "stop"}});
  EXPECT_EQ(finalResult(stop)["outcome"], "succeeded");
  const auto ended = finalResult(loading);
  EXPECT_EQ(code(ended), "command_superseded");
  EXPECT_EQ(ended["error"]["message"], "La carga fue reemplazada por otra orden");
  // The stop is confirmed only after the load let go of its download: released now, nothing of
  // s1 is served, and nothing reaches the speaker.
  hold("s1", false);
  EXPECT_TRUE(eventually([&] { return !waitingFor("s1"); })) << sim->state()["media"].dump();
  EXPECT_EQ(mediaCount("downloads", "s1"), 0);
  // The report that follows the stop (it may come a moment after the confirmation).
  EXPECT_TRUE(eventually([&] { return zoneReport("salon")["state"] == "stopped"; })) << lastHeartbeat().dump();
}

TEST_F(EndToEnd, ConfigurationChangesAndRejections) {
  // A long song, so that a zone is still playing while the configuration changes.
  const auto song = longSong(60);
  ASSERT_FALSE(::testing::Test::HasFailure());
  auto venue = threeZoneVenue();
  venue["zones"][0]["playlist"]["songs"][0]["file"] = song.string();
  startSimulator(venue);
  auto engine = startEngine();
  const auto play = sim->command({{"zone_id", "salon"}, {"action", "play"}});
  ASSERT_EQ(finalResult(play)["outcome"], "succeeded");

  // Oto mixes every zone into the system output: physical channels are refused and reported.
  sim->admin("PATCH", "/admin/zones/salon", {{"output", {{"device_id", "default"}, {"channels", {3, 4}}}}});
  ASSERT_TRUE(eventually([&] { return !lastHeartbeat()["config_error"].is_null(); }));
  const auto rejected = lastHeartbeat();
  EXPECT_EQ(rejected["applied_config_revision"], 1);
  EXPECT_EQ(rejected["config_error"]["revision"], 2);
  EXPECT_EQ(rejected["config_error"]["code"], "unsupported_configuration");
  EXPECT_EQ(rejected["config_error"]["message"],
            "unsupported_output: Oto mezcla todas las zonas en la salida del sistema; zona \"salon\" no puede "
            "asignar canales fisicos independientes");
  EXPECT_EQ(zoneReport("salon")["state"], "playing");  // the old configuration stays in force

  sim->admin("PATCH", "/admin/zones/salon", {{"output", nullptr}});
  ASSERT_TRUE(eventually([&] {
    const auto hb = lastHeartbeat();
    return hb["applied_config_revision"] == 3 && hb["config_error"].is_null();
  }));
  // The same playlist on the same output: the zone was not stopped by either change.
  EXPECT_EQ(zoneReport("salon")["state"], "playing");

  // A new revision that only changes the volume leaves the song playing.
  sim->admin("PATCH", "/admin/zones/salon", {{"volume", 30}});
  ASSERT_TRUE(eventually([&] { return lastHeartbeat()["applied_config_revision"] == 4; }));
  EXPECT_EQ(zoneReport("salon")["volume"], 30);
  EXPECT_EQ(zoneReport("salon")["state"], "playing");

  // Renewed addresses under the same revision change nothing that plays.
  sim->admin("POST", "/admin/media/expire", json::object());
  const auto configs = sim->state()["requests"][kApi + "/config"].get<int>();
  ASSERT_TRUE(eventually([&] { return sim->state()["requests"][kApi + "/config"].get<int>() >= configs + 2; }));
  EXPECT_EQ(lastHeartbeat()["applied_config_revision"], 4);
  EXPECT_EQ(zoneReport("salon")["state"], "playing");
  const auto next = sim->command({{"zone_id", "salon"}, {"action", "next"}});
  EXPECT_EQ(finalResult(next)["outcome"], "succeeded");
}

TEST_F(EndToEnd, AnExpiredAddressIsRenewedOnce) {
  startSimulator();
  auto engine = startEngine();
  hold("s1", true);
  const auto renewed = sim->command({{"zone_id", "salon"}, {"action", "play"}, {"song_id", "s1"}});
  ASSERT_TRUE(eventually([&] { return waitingFor("s1"); }));
  sim->admin("POST", "/admin/media/expire", json::object());
  hold("s1", false);
  const auto r = finalResult(renewed);
  EXPECT_EQ(r["outcome"], "succeeded") << r.dump();
  EXPECT_EQ(mediaCount("downloads", "s1"), 1);

  // Refused again after the renewal: the load ends.
  sim->admin("POST", "/admin/faults", {{"path_prefix", "/media/s1/"}, {"status", 403}, {"count", 2}});
  const auto refused = sim->command({{"zone_id", "salon"}, {"action", "play"}, {"song_id", "s1"}});
  const auto f = finalResult(refused);
  EXPECT_EQ(code(f), "audio_download_failed") << f.dump();
  EXPECT_NE(f["error"]["message"].get<std::string>().find("403"), std::string::npos);
  EXPECT_EQ(mediaCount("downloads", "s1"), 1);
}

TEST_F(EndToEnd, ACrashNeverRepeatsACommand) {
  startSimulator();
  auto engine = startEngine();
  // A play whose song is still downloading when the process dies is answered, not replayed.
  hold("s1", true);
  const auto interrupted = sim->command({{"zone_id", "salon"}, {"action", "play"}, {"song_id", "s1"}});
  ASSERT_TRUE(eventually([&] { return waitingFor("s1"); }));
  engine->signal(SIGKILL);
  engine->wait(30s);
  // A result recorded but never confirmed (the server keeps failing) is confirmed again later.
  const std::string unconfirmed = "parada-sin-confirmar";
  sim->admin("POST", "/admin/faults",
             {{"path_prefix", "/commands/" + unconfirmed + "/result"}, {"status", 503}, {"count", 100000}});
  engine = startEngine();
  sim->command({{"zone_id", "terraza"}, {"action", "stop"}, {"command_id", unconfirmed}});
  const auto journal = machine.programData / "LiratoSound" / "journal";
  const auto journaled = [&](const std::string& id) {
    for (const auto& e : std::filesystem::directory_iterator(journal)) {
      if (e.path().extension() != ".jsonl") continue;
      const std::string text = readFile(e.path());
      if (text.find("\"" + id + "\",\"result\":{") != std::string::npos) return true;
    }
    return false;
  };
  ASSERT_TRUE(eventually([&] { return journaled(unconfirmed) && journaled(interrupted); }));
  engine->signal(SIGKILL);
  engine->wait(30s);
  sim->admin("DELETE", "/admin/faults");
  engine = startEngine();

  const auto unknown = finalResult(interrupted);
  EXPECT_EQ(code(unknown), "execution_unknown");
  EXPECT_EQ(unknown["error"]["message"], "El proceso terminó sin persistir el resultado; no se repite la acción");
  // s1 is still held: a play started again would wait there (the killed process's download left).
  EXPECT_FALSE(waitingFor("s1")) << "the interrupted play must not be played again";
  EXPECT_EQ(mediaCount("downloads", "s1"), 0);
  EXPECT_EQ(finalResult(unconfirmed)["outcome"], "succeeded");
  hold("s1", false);

  // A show interrupted at random moments: every command ends with exactly one result.
  std::mt19937 rnd(20261216);
  std::vector<std::string> show;
  const char* actions[] = {"play", "stop", "next", "pause", "resume", "previous"};
  for (int round = 0; round < 4; ++round) {
    engine->signal(SIGKILL);
    engine->wait(30s);
    engine = machine.start(*sim);
    for (int i = 0; i < 3; ++i) {
      show.push_back(sim->command({{"zone_id", i % 2 ? "terraza" : "salon"}, {"action", actions[rnd() % 6]}}));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200 + rnd() % 1500));
  }
  ASSERT_TRUE(eventually([&] {
    const auto state = sim->state();
    for (const auto& c : state["commands"]) {
      if (!c["confirmed"].get<bool>()) return false;
    }
    return true;
  }, 90s));
  const auto results = sim->state()["results"];
  for (const auto& id : show) {
    ASSERT_TRUE(results.contains(id)) << id;
    const auto& list = results[id];
    for (const auto& r : list) EXPECT_EQ(r, list.front()) << id << ": answered twice differently";
  }
}

TEST_F(EndToEnd, RetriesWaitAsTheServerAsksAndFinalRefusalsEndTheRun) {
  startSimulator();
  // Session refused for a while: an interrupt during the retries is an orderly stop.
  sim->admin("POST", "/admin/faults", {{"path_prefix", "/sessions"}, {"status", 503}, {"count", 100000}});
  auto engine = machine.start(*sim);
  ASSERT_TRUE(engine->waitForErr("No se pudo abrir sesión; se reintentará: ", 60s)) << engine->errText();
  engine->signal(SIGINT);
  EXPECT_EQ(engine->wait(30s), 0);
  sim->admin("DELETE", "/admin/faults");

  engine = startEngine();
  // A 503 with Retry-After 2: the next try comes no sooner.
  const auto path = kApi + "/config";
  // Timed from the last look that still found the fault unused, which came before the refusal
  // however slowly the looks go on a busy machine.
  sim->admin("POST", "/admin/faults", {{"path_prefix", "/config"}, {"status", 503}, {"retry_after", 2}, {"count", 1}});
  auto unusedAt = std::chrono::steady_clock::now();
  ASSERT_TRUE(eventually([&] {
    const auto lookedAt = std::chrono::steady_clock::now();
    if (sim->state()["faults"].empty()) return true;
    unusedAt = lookedAt;
    return false;
  }));
  const int before = sim->state()["requests"][path].get<int>();
  ASSERT_TRUE(eventually([&] { return sim->state()["requests"][path].get<int>() > before; }));
  EXPECT_GE(std::chrono::steady_clock::now() - unusedAt, 1800ms);
  EXPECT_TRUE(engine->waitForErr("Sincronización pendiente: engine API: HTTP 503", 5s));
  engine->signal(SIGINT);
  EXPECT_EQ(engine->wait(30s), 0);

  // A token the server does not know ends the run with the server's refusal.
  ChildOptions o;
  o.args = {"desktop-configure"};
  o.env = machine.env(sim.get());
  o.stdinText = json{{"settings", {{"backend", "oto"}, {"server", sim->server}, {"mode", "stereo"}}},
                     {"token", "desconocido"}}
                    .dump();
  ASSERT_EQ(runChild(binPath("engine"), o).exitCode, 0);
  auto refused = machine.start(*sim);
  EXPECT_EQ(refused->wait(60s), 1);
  EXPECT_NE(refused->errText().find("Error: engine API: HTTP 401"), std::string::npos) << refused->errText();
}

}  // namespace
}  // namespace lirato::testing

namespace lirato::testing {
namespace {

std::filesystem::path journalFile(const EngineMachine& machine) {
  for (const auto& e : std::filesystem::directory_iterator(machine.programData / "LiratoSound" / "journal")) {
    if (e.path().extension() == ".jsonl") return e.path();
  }
  return {};
}

// A power cut in the middle of a journal write: the torn end is dropped at the next start
// (a copy is kept) and the venue plays on.
TEST_F(EndToEnd, ATornJournalTailIsRepairedAtStart) {
  startSimulator();
  auto engine = startEngine();
  ASSERT_EQ(finalResult(sim->command({{"zone_id", "salon"}, {"action", "play"}}))["outcome"], "succeeded");
  engine->signal(SIGINT);
  ASSERT_EQ(engine->wait(30s), 0) << engine->errText();
  const auto journal = journalFile(machine);
  ASSERT_FALSE(journal.empty());
  {
    std::ofstream out(journal, std::ios::binary | std::ios::app);
    out << R"({"command_id":"cmd-1)" << std::string(4096, '\0');
  }

  const auto sessions = sim->state()["sessions"].size();
  engine = machine.start(*sim);
  ASSERT_TRUE(engine->waitForErr("registro durable reparado: " + journal.string(), 60s)) << engine->errText();
  ASSERT_TRUE(eventually([&] { return sim->state()["sessions"].size() > sessions; })) << engine->errText();
  ASSERT_EQ(finalResult(sim->command({{"zone_id", "terraza"}, {"action", "play"}}))["outcome"], "succeeded");
  EXPECT_TRUE(eventually([&] { return zoneReport("terraza")["state"] == "playing"; })) << lastHeartbeat().dump();
  bool copied = false;
  for (const auto& e : std::filesystem::directory_iterator(journal.parent_path())) {
    copied = copied || e.path().filename().string().starts_with(journal.filename().string() + ".corrupto-");
  }
  EXPECT_TRUE(copied);
}

// The data folder's disk fills up while a zone plays: the zone plays on, the command waits
// (neither run nor confirmed), and once there is space again it is confirmed, once.
TEST_F(EndToEnd, AFullDiskPausesCommandsNotMusic) {
  const auto journalDir = machine.programData / "LiratoSound" / "journal";
  std::filesystem::create_directories(journalDir);
  if (::geteuid() != 0) GTEST_SKIP() << "filling a disk needs a tmpfs of its own, which needs root";
  if (::mount("tmpfs", journalDir.c_str(), "tmpfs", 0, "size=64k,mode=0700") != 0) {
    GTEST_SKIP() << "no tmpfs could be mounted: " << std::strerror(errno);
  }
  struct Unmount {
    std::filesystem::path at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{journalDir};

  const auto song = longSong(120);
  ASSERT_FALSE(::testing::Test::HasFailure());
  auto venue = threeZoneVenue();
  venue["zones"][0]["playlist"]["songs"][0]["file"] = song.string();
  startSimulator(venue);
  auto engine = startEngine();
  ASSERT_EQ(finalResult(sim->command({{"zone_id", "salon"}, {"action", "play"}}))["outcome"], "succeeded");

  // The journal's last block is padded to its end with white space (which the journal skips),
  // and the rest of the disk taken: the next entry finds no room.
  const auto journal = journalFile(machine);
  ASSERT_FALSE(journal.empty());
  if (const auto size = std::filesystem::file_size(journal); size % 4096 != 0) {
    std::ofstream out(journal, std::ios::binary | std::ios::app);
    out << std::string(4096 - size % 4096 - 1, ' ') << "\n";
  }
  const auto filler = journalDir / "relleno";
  {
    std::ofstream out(filler, std::ios::binary);
    const std::string block(4096, 'x');
    for (int i = 0; i < 64 && out.write(block.data(), static_cast<std::streamsize>(block.size())); ++i) {
    }
  }
  const auto id = sim->command({{"zone_id", "terraza"}, {"action", "play"}});
  ASSERT_TRUE(engine->waitForErr("no se pudo guardar el registro durable: ", 60s)) << engine->errText();
  EXPECT_TRUE(engine->errText().contains(std::strerror(ENOSPC))) << engine->errText();
  const auto beats = sim->state()["heartbeats"].size();
  ASSERT_TRUE(eventually([&] { return sim->state()["heartbeats"].size() >= beats + 2; }));
  EXPECT_EQ(zoneReport("salon")["state"], "playing") << lastHeartbeat().dump();
  EXPECT_TRUE(sim->results(id).empty());
  EXPECT_EQ(engine->wait(0ms), -1) << "the engine ended: " << engine->errText();

  std::filesystem::remove(filler);
  EXPECT_EQ(finalResult(id, 120s)["outcome"], "succeeded");
  ASSERT_TRUE(engine->waitForErr("registro durable disponible de nuevo", 60s)) << engine->errText();
  const auto after = sim->state()["heartbeats"].size();
  ASSERT_TRUE(eventually([&] { return sim->state()["heartbeats"].size() >= after + 3; }));
  EXPECT_EQ(sim->results(id).size(), 1u);
  EXPECT_EQ(zoneReport("salon")["state"], "playing");
  engine->signal(SIGINT);
  EXPECT_EQ(engine->wait(30s), 0) << engine->errText();
}

}  // namespace
}  // namespace lirato::testing
