// A month of song changes in an hour. The real `desktop` app runs under Xvfb with its test driver
// and starts the real `engine`, which plays four zones from `lirato-devserver`: every zone's
// playlist is one tone song of one or two seconds, and the simulator's replay policy plays it again
// each time it ends, so a zone changes song about every two to three seconds. Meanwhile the
// benchmark turns the selected zone's volume knob every second (a desktop volume request each
// time) and drops the simulator's WebSocket connections every minute.
//
// Every minute it prints the RSS, open files and threads of the app and of the engine, the size of
// the engine's journal and the songs played so far. At the end it checks that nothing grows with
// the songs (after the warm-up: RSS slope at most 1 MiB per 1,000 songs, open files and threads
// flat) and that every server command was confirmed exactly once.
//
//   aging_soak [minutes] [--json FILE]      (default 60 minutes; fractions allowed)
//
// Without a DISPLAY it runs itself again under xvfb-run. Exit code 0 when every goal is met, 2
// when one is missed, 1 when the run could not be made.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <vector>

#include "runtime_support/soak_support.hpp"
#include "support/simulator.hpp"
#include "support/temp_dir.hpp"

using namespace lirato;
using namespace std::chrono_literals;
using bench::App;
using bench::engineOf;
using bench::Usage;
using bench::usageOf;
using bench::wallNow;
using nlohmann::json;

namespace {

constexpr int kZones = 4;
constexpr int kTones[kZones] = {400, 630, 930, 1370};
constexpr int kSeconds[kZones] = {1, 2, 1, 2};

std::string zoneId(int i) { return "zona-" + std::to_string(i + 1); }

json venue(const std::filesystem::path& cache) {
  json zones = json::array();
  for (int i = 0; i < kZones; ++i) {
    const std::string id = zoneId(i);
    zones.push_back({{"zone_id", id},
                     {"name", "Zona " + std::to_string(i + 1)},
                     {"volume", 60},
                     {"channel_mode", "stereo"},
                     {"output", nullptr},
                     {"playlist",
                      {{"playlist_id", "pl-" + id},
                       {"name", "Corta " + std::to_string(i + 1)},
                       {"songs",
                        {{{"song_id", "corta-" + std::to_string(i + 1)},
                          {"file", bench::toneSong(cache, kTones[i], kSeconds[i]).string()}}}}}}});
  }
  return {{"device_id", "dev-aging"},
          {"token", "tok-aging-5d21c0a9b7"},
          {"profile", "shared_stereo_mp3"},
          {"heartbeat_interval_seconds", 1},
          {"poll_interval_seconds", 5},
          {"media_lifetime_seconds", 7200},
          {"websocket", true},
          {"zones", zones}};
}

long long journalBytes(const std::filesystem::path& dir) {
  long long total = 0;
  std::error_code ec;
  for (const auto& f : std::filesystem::directory_iterator(dir, ec)) {
    if (f.path().extension() == ".jsonl") total += static_cast<long long>(f.file_size(ec));
  }
  return total;
}

// Server commands the engine finished as succeeded, read from its journal: every server command
// here is a play, so one song started each. (The simulator's state would say the same, but late in
// a long run it is too big to ask for every minute.)
int songsPlayed(const std::filesystem::path& dir) {
  int n = 0;
  std::error_code ec;
  for (const auto& f : std::filesystem::directory_iterator(dir, ec)) {
    if (f.path().extension() != ".jsonl") continue;
    std::ifstream in(f.path());
    for (std::string line; std::getline(in, line);) {
      if (line.find("\"succeeded\"") == std::string::npos) continue;
      const json e = json::parse(line, nullptr, false);
      if (e.is_object() && e["result"].is_object() && e["result"].value("outcome", "") == "succeeded") ++n;
    }
  }
  return n;
}

struct Sample {
  double minute = 0;
  Usage app, engine;
  long long journal = 0;
  int songs = 0;
};

// Least-squares slope of y over x; 0 with fewer than two distinct x.
double slope(const std::vector<double>& x, const std::vector<double>& y) {
  const auto n = static_cast<double>(x.size());
  if (x.size() < 2) return 0;
  double sx = 0, sy = 0, sxx = 0, sxy = 0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    sx += x[i], sy += y[i], sxx += x[i] * x[i], sxy += x[i] * y[i];
  }
  const double d = n * sxx - sx * sx;
  return d == 0 ? 0 : (n * sxy - sx * sy) / d;
}

}  // namespace

int main(int argc, char** argv) {
  double minutes = 60;
  std::string jsonFile;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--json" && i + 1 < argc) {
      jsonFile = argv[++i];
    } else {
      minutes = std::atof(a.c_str());
    }
  }
  if (!(minutes >= 1)) {
    std::fprintf(stderr, "usage: aging_soak [minutes >= 1] [--json FILE]\n");
    return 1;
  }
  if (!bench::ensureDisplay(argc, argv)) return 1;

  try {
    testing::TempDir dir;
    const json place = venue(LIRATO_BENCH_CACHE_DIR);
    testing::SimulatorProcess sim(dir.path() / "sim", place);
    testing::EngineMachine machine(dir.path() / "machine");
    machine.configure(sim);
    const auto journalDir = machine.programData / "LiratoSound" / "journal";

    // The engine paces its output in real time into nothing: an hour of PCM is not worth a file.
    App app(machine, sim, {{"SDL_DISKAUDIOFILE", "/dev/null"}});
    if (!testing::eventually([&] { return app.ask("ping").value("ok", false); }, 120s)) {
      throw std::runtime_error("no window");
    }
    if (!testing::eventually([&] { return app.controller("configured") == true && app.controller("busy") == false; },
                             120s)) {
      throw std::runtime_error("the app never saw a configured engine");
    }
    if (!app.click("toggleEngineButton")) throw std::runtime_error("could not press Iniciar motor");
    if (!testing::eventually([&] { return app.controller("connected") == true; }, 120s)) {
      throw std::runtime_error("the engine never connected");
    }
    std::vector<std::string> ids;
    for (int i = 0; i < kZones; ++i) {
      ids.push_back(zoneId(i));
      sim.command({{"command_id", "aging-play-" + std::to_string(i + 1)},
                   {"zone_id", zoneId(i)},
                   {"action", "play"},
                   {"song_id", "corta-" + std::to_string(i + 1)}});
    }
    sim.admin("PUT", "/admin/replay", {{"zones", ids}});
    // "Inicio" shows the selected zone's knob; a click gives it the keyboard.
    if (!testing::eventually(
            [&] { return app.click("openNavigation") && app.ask("click navEntry0").value("ok", false); }, 60s)) {
      throw std::runtime_error("could not open Inicio");
    }
    if (!testing::eventually(
            [&] {
              return app.ask("click volumeKnob").value("ok", false) &&
                     app.ask("get volumeKnob activeFocus").value("value", false);
            },
            60s)) {
      throw std::runtime_error("could not focus the volume knob");
    }

    const std::string loadStart = bench::slurp("/proc/loadavg");
    std::printf(
        "aging soak: %.1f min, 4 zones of 1-2 s songs replayed by the simulator, a volume change every "
        "second, a WebSocket drop every minute; load average %s",
        minutes, loadStart.c_str());
    std::printf("%6s %9s %6s %7s %9s %6s %7s %10s %7s\n", "minute", "app MiB", "files", "threads", "engine MiB",
                "files", "threads", "journal KiB", "songs");
    std::fflush(stdout);

    const pid_t appPid = app.pid();
    std::vector<Sample> samples;
    const auto sample = [&](double minute) {
      Sample s;
      s.minute = minute;
      s.app = usageOf(appPid);
      s.engine = usageOf(engineOf(appPid));
      s.journal = journalBytes(journalDir);
      s.songs = songsPlayed(journalDir);
      samples.push_back(s);
      std::printf("%6.0f %9.1f %6d %7d %9.1f %6d %7d %10.1f %7d\n", minute, static_cast<double>(s.app.rssKiB) / 1024,
                  s.app.files, s.app.threads, static_cast<double>(s.engine.rssKiB) / 1024, s.engine.files,
                  s.engine.threads, static_cast<double>(s.journal) / 1024, s.songs);
      std::fflush(stdout);
    };

    const double t0 = wallNow();
    const double tEnd = t0 + minutes * 60;
    sample(0);
    int volumeSteps = 0, volumeRefused = 0, drops = 0;
    double nextMinute = t0 + 60;
    for (double tick = t0 + 1; tick < tEnd; tick += 1) {
      while (wallNow() < tick) std::this_thread::sleep_for(20ms);
      // Both children log every request; their pipes are read away here.
      (void)sim.takeLog();
      app.drainLog();
      // Up and down in turn: a real change every time, and the volume stays where it was.
      if (!app.ask(volumeSteps % 2 == 0 ? "key Up" : "key Down").value("ok", false)) ++volumeRefused;
      ++volumeSteps;
      if (wallNow() >= nextMinute) {
        try {
          sim.admin("POST", "/admin/websocket/drop", json::object());
          ++drops;
        } catch (const std::exception& e) {
          std::fprintf(stderr, "minute %.0f: no WebSocket drop: %s\n", (nextMinute - t0) / 60, e.what());
        }
        sample(std::round((nextMinute - t0) / 60));
        nextMinute += 60;
      }
    }
    sample(minutes);

    // The end: no more replays, every queued command answered, then counted.
    testing::eventually(
        [&] {
          try {
            sim.admin("PUT", "/admin/replay", {{"zones", json::array()}});
            return true;
          } catch (const std::exception&) {
            return false;
          }
        },
        120s);
    json last;
    testing::eventually(
        [&] {
          try {
            last = bench::stateWithin(sim, 300s);
          } catch (const std::exception&) {
            return false;
          }
          for (const auto& c : last["commands"]) {
            if (!c.value("confirmed", false)) return false;
          }
          return true;
        },
        600s);
    bench::CommandTally tally;
    tally.absorb(last);
    const auto counts = tally.count();
    const int startedTwice = bench::journalStartedTwice(journalDir);
    const json activity = app.controller("activity");
    int notConfirmed = 0;
    for (const auto& e : activity) {
      if (e.value("message", "").find("no confirm") != std::string::npos) notConfirmed += e.value("count", 1);
    }
    const std::string loadEnd = bench::slurp("/proc/loadavg");
    app.close();

    // Growth after the warm-up (the first five minutes, or the first third of a shorter run).
    const double warm = std::min(5.0, minutes / 3);
    std::vector<double> songsK, appRss, engineRss;
    int appFilesMin = 1 << 30, appFilesMax = 0, appThreadsMin = 1 << 30, appThreadsMax = 0;
    int engFilesMin = 1 << 30, engFilesMax = 0, engThreadsMin = 1 << 30, engThreadsMax = 0;
    for (const auto& s : samples) {
      if (s.minute < warm) continue;
      songsK.push_back(s.songs / 1000.0);
      appRss.push_back(static_cast<double>(s.app.rssKiB) / 1024);
      engineRss.push_back(static_cast<double>(s.engine.rssKiB) / 1024);
      appFilesMin = std::min(appFilesMin, s.app.files), appFilesMax = std::max(appFilesMax, s.app.files);
      appThreadsMin = std::min(appThreadsMin, s.app.threads), appThreadsMax = std::max(appThreadsMax, s.app.threads);
      engFilesMin = std::min(engFilesMin, s.engine.files), engFilesMax = std::max(engFilesMax, s.engine.files);
      engThreadsMin = std::min(engThreadsMin, s.engine.threads);
      engThreadsMax = std::max(engThreadsMax, s.engine.threads);
    }
    const double appSlope = slope(songsK, appRss), engineSlope = slope(songsK, engineRss);
    const int songs = samples.back().songs;
    // Flat: what a moment's work may add (a download's connection, a loader thread) and no more.
    const bool filesFlat = appFilesMax - appFilesMin <= 4 && engFilesMax - engFilesMin <= 4;
    const bool threadsFlat = appThreadsMax - appThreadsMin <= 4 && engThreadsMax - engThreadsMin <= 8;
    const bool rssOk = appSlope <= 1.0 && engineSlope <= 1.0;
    const bool commandsOk = counts.lost == 0 && counts.twice == 0 && counts.reconfirmed == 0 && startedTwice == 0;
    const bool ok = rssOk && filesFlat && threadsFlat && commandsOk && songs > 0;

    std::printf("\nload average at start %s", loadStart.c_str());
    std::printf("load average at end   %s", loadEnd.c_str());
    std::printf(
        "songs played %d (%.0f per zone per hour), volume changes %d (%d refused by the driver, %d not "
        "confirmed by the engine), WebSocket drops %d\n",
        songs, songs / static_cast<double>(kZones) / (minutes / 60), volumeSteps, volumeRefused, notConfirmed, drops);
    std::printf(
        "commands: %d queued, %d succeeded, %d failed (%d execution_unknown); lost %d, confirmed more than "
        "once %d, results that differ %d, journal starts twice %d\n",
        counts.queued, counts.succeeded, counts.failed, counts.executionUnknown, counts.lost, counts.reconfirmed,
        counts.twice, startedTwice);
    std::printf(
        "after minute %.1f: RSS slope app %.3f MiB, engine %.3f MiB per 1,000 songs; open files app %d-%d, "
        "engine %d-%d; threads app %d-%d, engine %d-%d\n",
        warm, appSlope, engineSlope, appFilesMin, appFilesMax, engFilesMin, engFilesMax, appThreadsMin, appThreadsMax,
        engThreadsMin, engThreadsMax);
    std::printf("journal %.1f KiB at the end; app activity log %zu entries\n",
                static_cast<double>(samples.back().journal) / 1024, activity.is_array() ? activity.size() : 0);
    std::printf(
        "goals: RSS slope <= 1 MiB per 1,000 songs: %s; open files flat: %s; threads flat: %s; every "
        "command confirmed once: %s\n",
        rssOk ? "yes" : "NO", filesFlat ? "yes" : "NO", threadsFlat ? "yes" : "NO", commandsOk ? "yes" : "NO");
    if (!counts.lostIds.empty()) std::printf("lost commands: %s\n", counts.lostIds.dump().c_str());

    if (!jsonFile.empty()) {
      json rows = json::array();
      for (const auto& s : samples) {
        rows.push_back({{"minute", s.minute},
                        {"app", bench::usageJson(s.app)},
                        {"engine", bench::usageJson(s.engine)},
                        {"journal_bytes", s.journal},
                        {"songs", s.songs}});
      }
      json out{{"minutes", minutes},
               {"load_average_start", loadStart},
               {"load_average_end", loadEnd},
               {"samples", rows},
               {"rss_slope_mib_per_1000_songs", {{"app", appSlope}, {"engine", engineSlope}}},
               {"commands",
                {{"queued", counts.queued},
                 {"succeeded", counts.succeeded},
                 {"failed", counts.failed},
                 {"lost", counts.lost},
                 {"confirmed_again", counts.reconfirmed},
                 {"journal_started_twice", startedTwice}}},
               {"volume_changes", volumeSteps},
               {"websocket_drops", drops},
               {"activity_entries", activity.is_array() ? activity.size() : 0}};
      std::ofstream(jsonFile) << out.dump(2) << "\n";
    }
    return ok ? 0 : 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "aging_soak: %s\n", e.what());
    return 1;
  }
}
