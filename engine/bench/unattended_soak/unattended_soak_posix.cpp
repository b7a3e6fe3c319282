// An unattended venue under a storm of faults. The real `desktop` app runs under Xvfb with its
// test driver; through its screen the benchmark turns on the four unattended switches and presses
// "Iniciar motor", and from then on only watches. The app runs the real `engine`, which plays four
// zones from `lirato-devserver`: each zone plays its own tone (so the mixed output tells the zones
// apart), and the simulator's replay policy plays a zone's song again when it ends.
//
// For the given number of minutes, in every period of `--kill-every` seconds (default 300):
//   0.10  the simulator drops its WebSocket connections
//   0.20  the simulator goes down for 30 s (every third period), then comes back on the same
//         ports with the same venue
//   0.40  a burst of twelve 503 answers on the engine API
//   0.50  every song address issued so far expires
//   0.80  the WebSocket connections are dropped again
//   1.00  the engine is killed (SIGKILL); the app must bring it and the zones back by itself
// A kill never falls inside an outage: without the server the engine cannot learn its zones.
//
// What is heard is read from SDL's disk output (the engine writes its mix there in real time): in
// every 100 ms block, the amplitude of each zone's tone says whether that zone is audible.
// Reported: availability per zone, the longest silence, for each kill the time to music again and
// where it went (the app noticing the end, starting the engine, the session, resuming and loading
// the songs), commands lost or executed twice (the simulator's records, the engine's journal, the
// app's resume log), and the RSS, open files and threads of the app and of the engine.
//
//   unattended_soak [minutes] [--kill-every SECONDS] [--json FILE]      (default 60 minutes)
//
// Without a DISPLAY it runs itself again under xvfb-run. Exit code 0 when every goal is met, 2
// when one is missed, 1 when the run could not be made.

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "runtime_support/soak_support.hpp"
#include "support/simulator.hpp"
#include "support/temp_dir.hpp"

using namespace lirato;
using namespace std::chrono_literals;
using bench::App;
using bench::engineOf;
using bench::parseTime;
using bench::slurp;
using bench::toneSong;
using bench::Usage;
using bench::usageJson;
using bench::usageOf;
using bench::wallNow;
using nlohmann::json;

namespace {

constexpr int kZones = 4;
constexpr int kTones[kZones] = {400, 630, 930, 1370};  // whole multiples of a 100 ms block's 10 Hz
constexpr int kRate = 44100;
constexpr std::size_t kBlock = kRate / 10;
constexpr double kAudible = 400;  // tone amplitude (of 32767) above which a zone counts as heard
constexpr int kSongSeconds = 180;

std::string zoneId(int i) { return "zona-" + std::to_string(i + 1); }

// ---- what is heard --------------------------------------------------------------------------

// Reads SDL's disk output as the engine writes it and keeps, per 100 ms block, which zones were
// audible. A new engine process truncates the file; reading then starts again from its start.
class Listener {
 public:
  explicit Listener(std::filesystem::path file) : file_(std::move(file)) {
    thread_ = std::thread([this] { run(); });
  }
  ~Listener() {
    stop_ = true;
    thread_.join();
  }

  struct Block {
    double at;
    unsigned audible;  // bit i: zone i
  };
  std::vector<Block> blocks() const {
    std::lock_guard lock(mu_);
    return blocks_;
  }
  // The zones heard in the newest block read (0 when nothing arrived for a second).
  unsigned audibleNow() const {
    std::lock_guard lock(mu_);
    if (blocks_.empty() || wallNow() - blocks_.back().at > 1.0) return 0;
    return blocks_.back().audible;
  }

 private:
  void run() {
    std::FILE* f = nullptr;
    ino_t inode = 0;
    long long offset = 0;
    std::string carry;
    std::vector<char> buf(1 << 20);
    while (!stop_) {
      std::this_thread::sleep_for(50ms);
      struct stat st {};
      if (::stat(file_.c_str(), &st) != 0) continue;
      if (!f || st.st_ino != inode) {
        if (f) std::fclose(f);
        f = std::fopen(file_.c_str(), "rb");
        if (!f) continue;
        inode = st.st_ino;
        offset = 0;
        carry.clear();
      }
      if (st.st_size < offset) {  // truncated by a new engine
        offset = 0;
        carry.clear();
      }
      std::fseek(f, offset, SEEK_SET);
      std::string fresh;
      for (;;) {
        const std::size_t n = std::fread(buf.data(), 1, buf.size(), f);
        if (n == 0) break;
        fresh.append(buf.data(), n);
      }
      std::clearerr(f);
      offset += static_cast<long long>(fresh.size());
      if (fresh.empty()) continue;
      carry += fresh;
      const std::size_t blockBytes = kBlock * 4;
      const std::size_t count = carry.size() / blockBytes;
      const double now = wallNow();
      std::vector<Block> made;
      for (std::size_t b = 0; b < count; ++b) {
        // Blocks read together are spread back from now, as they were played in real time.
        const double at = now - static_cast<double>(count - 1 - b) * 0.1;
        made.push_back({at, analyse(carry.data() + b * blockBytes)});
      }
      carry.erase(0, count * blockBytes);
      std::lock_guard lock(mu_);
      blocks_.insert(blocks_.end(), made.begin(), made.end());
    }
    if (f) std::fclose(f);
  }

  // Goertzel on the mono mix at each zone's tone: amplitude = 2 |X| / N.
  static unsigned analyse(const char* pcm) {
    unsigned audible = 0;
    for (int z = 0; z < kZones; ++z) {
      const double k = 2.0 * std::cos(2.0 * M_PI * kTones[z] / kRate);
      double s1 = 0, s2 = 0;
      for (std::size_t i = 0; i < kBlock; ++i) {
        const auto sample = [&](std::size_t at) {
          const auto lo = static_cast<unsigned char>(pcm[at]);
          const auto hi = static_cast<unsigned char>(pcm[at + 1]);
          return static_cast<double>(static_cast<std::int16_t>(static_cast<std::uint16_t>(lo | hi << 8)));
        };
        const double x = (sample(i * 4) + sample(i * 4 + 2)) / 2.0;
        const double s0 = x + k * s1 - s2;
        s2 = s1;
        s1 = s0;
      }
      const double power = s1 * s1 + s2 * s2 - k * s1 * s2;
      if (2.0 * std::sqrt(std::max(0.0, power)) / kBlock > kAudible) audible |= 1u << z;
    }
    return audible;
  }

  std::filesystem::path file_;
  std::atomic<bool> stop_{false};
  mutable std::mutex mu_;  // guards blocks_
  std::vector<Block> blocks_;
  std::thread thread_;
};

// ---- the run --------------------------------------------------------------------------------

struct Kill {
  double at = 0;
  pid_t engine = -1;
  Usage before;
  double spawnedAt = 0;
};

struct Options {
  double minutes = 60;
  double period = 300;
  std::string jsonFile;
};

json venue(const std::filesystem::path& cache) {
  json zones = json::array();
  for (int i = 0; i < kZones; ++i) {
    const std::string id = zoneId(i);
    zones.push_back({{"zone_id", id},
                     {"name", "Zona " + std::to_string(i + 1)},
                     {"volume", 80},
                     {"channel_mode", "stereo"},
                     {"output", nullptr},
                     {"playlist",
                      {{"playlist_id", "pl-" + id},
                       {"name", "Tono " + std::to_string(kTones[i]) + " Hz"},
                       {"songs",
                        {{{"song_id", "tono-" + std::to_string(i + 1)},
                          {"file", toneSong(cache, kTones[i], kSongSeconds).string()}}}}}}});
  }
  return {{"device_id", "dev-soak"},
          {"token", "tok-soak-7f3a91c2e4"},
          {"profile", "shared_stereo_mp3"},
          {"heartbeat_interval_seconds", 2},
          {"poll_interval_seconds", 5},
          {"media_lifetime_seconds", 900},
          {"websocket", true},
          {"zones", zones}};
}

std::string portOf(const std::string& url) { return url.substr(url.rfind(':') + 1); }

std::string fmt(double v, int decimals = 2) {
  char b[64];
  std::snprintf(b, sizeof b, "%.*f", decimals, v);
  return b;
}

}  // namespace

int main(int argc, char** argv) {
  Options opt;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--kill-every" && i + 1 < argc) {
      opt.period = std::atof(argv[++i]);
    } else if (a == "--json" && i + 1 < argc) {
      opt.jsonFile = argv[++i];
    } else {
      opt.minutes = std::atof(a.c_str());
    }
  }
  if (opt.minutes <= 0 || opt.period < 30) {
    std::fprintf(stderr, "usage: unattended_soak [minutes] [--kill-every SECONDS>=30] [--json FILE]\n");
    return 1;
  }
  if (!bench::ensureDisplay(argc, argv)) return 1;

  try {
    testing::TempDir dir;
    const json place = venue(LIRATO_BENCH_CACHE_DIR);
    auto sim = std::make_unique<testing::SimulatorProcess>(dir.path() / "sim", place);
    const std::string listen = "127.0.0.1:" + portOf(sim->server), admin = "127.0.0.1:" + portOf(sim->adminURL);
    testing::EngineMachine machine(dir.path() / "machine");
    machine.configure(*sim);
    Listener ears(machine.audioFile);

    // Everything the simulators saw (one run per outage), merged by command identifier.
    bench::CommandTally tally;
    const auto absorb = [&](const json& state) { tally.absorb(state); };
    std::vector<std::string> zoneIds;
    for (int i = 0; i < kZones; ++i) zoneIds.push_back(zoneId(i));
    const auto replayOn = [&](bool on) {
      sim->admin("PUT", "/admin/replay", {{"zones", on ? zoneIds : std::vector<std::string>{}}});
    };

    // The app, driven only here: the four switches, then "Iniciar motor".
    App app(machine, *sim);
    std::vector<std::pair<double, std::string>> activity;
    if (!testing::eventually([&] { return app.ask("ping").value("ok", false); }, 120s))
      throw std::runtime_error("no window");
    if (!testing::eventually([&] { return app.controller("configured") == true && app.controller("busy") == false; },
                             120s)) {
      throw std::runtime_error("the app never saw a configured engine");
    }
    for (const char* name : {"unattendedStartWithSystemSwitch", "unattendedStartEngineSwitch",
                             "unattendedRestartSwitch", "unattendedResumeSwitch"}) {
      if (!app.click(name)) throw std::runtime_error(std::string("could not turn on ") + name);
    }
    const auto prefs = machine.home / ".config";
    const json stored = json::parse(slurp((prefs / "Lirato" / "unattended.json").string()));
    const bool entry = std::filesystem::exists(prefs / "autostart" / "liratosound.desktop");
    if (!stored.value("start_engine_on_open", false) || !stored.value("restart_engine", false) ||
        !stored.value("resume_zones", false) || !entry) {
      throw std::runtime_error("the switches were not stored: " + stored.dump());
    }
    if (!app.click("toggleEngineButton")) throw std::runtime_error("could not press Iniciar motor");
    if (!testing::eventually([&] { return app.controller("connected") == true; }, 120s)) {
      throw std::runtime_error("the engine never connected");
    }
    for (int i = 0; i < kZones; ++i) {
      sim->command({{"command_id", "soak-play-" + std::to_string(i + 1)},
                    {"zone_id", zoneId(i)},
                    {"action", "play"},
                    {"song_id", "tono-" + std::to_string(i + 1)}});
    }
    const unsigned all = (1u << kZones) - 1;
    if (!testing::eventually([&] { return ears.audibleNow() == all; }, 120s)) {
      throw std::runtime_error("the four zones never played");
    }
    replayOn(true);
    // A venue's PC shows its zones ("Inicio"), as the app does by itself when it starts the engine.
    if (!testing::eventually(
            [&] { return app.click("openNavigation") && app.ask("click navEntry0").value("ok", false); }, 60s)) {
      throw std::runtime_error("could not open Inicio");
    }

    std::this_thread::sleep_for(5s);  // settled
    const pid_t appPid = app.pid();
    const Usage appStart = usageOf(appPid);
    const Usage engineStart = usageOf(engineOf(appPid));
    const std::string loadStart = slurp("/proc/loadavg");
    const double t0 = wallNow();
    // Whole periods, each ending with a kill, and half a minute after the last kill to hear it end.
    const int periods = std::max(1, static_cast<int>(opt.minutes * 60 / opt.period));
    const double tEnd = t0 + periods * opt.period + 30;
    std::printf("soak: %.1f min, a kill every %.0f s, load average %s", opt.minutes, opt.period, loadStart.c_str());
    std::fflush(stdout);

    struct Outage {
      double from, to;
    };
    std::vector<Kill> kills;
    std::vector<Outage> outages;
    std::vector<double> bursts, drops, expiries;
    std::vector<json> engineBeforeKill;
    double nextCollect = 0;

    const auto waitUntil = [&](double t) {
      while (wallNow() < t) {
        if (wallNow() >= nextCollect) {
          app.collect(activity);
          // The simulator logs every request and the app every engine line: their pipes are read
          // away, or a long run stalls both once a pipe is full.
          if (sim) (void)sim->takeLog();
          app.drainLog();
          nextCollect = wallNow() + 2;
        }
        std::this_thread::sleep_for(
            std::chrono::milliseconds(static_cast<int>(std::max(10.0, std::min(500.0, (t - wallNow()) * 1000)))));
      }
    };
    // Stops the replay policy and waits until the engine has answered every command queued.
    const auto drain = [&](std::chrono::seconds limit) {
      replayOn(false);
      testing::eventually(
          [&] {
            for (const auto& c : sim->state()["commands"]) {
              if (!c.value("confirmed", false)) return false;
            }
            return true;
          },
          limit);
      absorb(sim->state());
    };
    const auto outage = [&](double length) {
      drain(20s);
      const double from = wallNow();
      sim.reset();
      waitUntil(from + length);
      for (int attempt = 0; !sim; ++attempt) {
        try {
          sim = std::make_unique<testing::SimulatorProcess>(
              dir.path() / "sim", place, std::vector<std::string>{"--listen", listen, "--admin", admin});
        } catch (const std::exception&) {
          if (attempt > 30) throw;
          std::this_thread::sleep_for(1s);
        }
      }
      outages.push_back({from, wallNow()});
      replayOn(true);
    };

    for (int period = 0; period < periods; ++period) {
      const double base = t0 + period * opt.period;
      waitUntil(base + 0.10 * opt.period);
      sim->admin("POST", "/admin/websocket/drop", json::object());
      drops.push_back(wallNow());
      if (period % 3 == 0) {
        waitUntil(base + 0.20 * opt.period);
        outage(std::min(30.0, 0.2 * opt.period));
      }
      waitUntil(base + 0.40 * opt.period);
      sim->admin("POST", "/admin/faults",
                 {{"path_prefix", "/api/v1/engine/"}, {"status", 503}, {"retry_after", 1}, {"count", 12}});
      bursts.push_back(wallNow());
      waitUntil(base + 0.50 * opt.period);
      // The burst ends here whatever the engine's retries have used of it.
      sim->admin("DELETE", "/admin/faults", json::object());
      sim->admin("POST", "/admin/media/expire", json::object());
      expiries.push_back(wallNow());
      waitUntil(base + 0.80 * opt.period);
      sim->admin("POST", "/admin/websocket/drop", json::object());
      drops.push_back(wallNow());
      waitUntil(base + opt.period);

      Kill k;
      k.engine = engineOf(appPid);
      if (k.engine <= 0) {
        std::fprintf(stderr, "period %d: no engine to kill\n", period);
        continue;
      }
      k.before = usageOf(k.engine);
      k.at = wallNow();
      ::kill(k.engine, SIGKILL);
      testing::eventually(
          [&] {
            const pid_t now = engineOf(appPid);
            if (now > 0 && now != k.engine) k.spawnedAt = wallNow();
            return k.spawnedAt > 0;
          },
          600s);
      kills.push_back(k);
      std::printf("kill %zu at +%.0f s (engine %d)\n", kills.size(), k.at - t0, k.engine);
      std::fflush(stdout);
    }
    waitUntil(tEnd);

    // The end: resources first, then everything settles and is counted.
    const Usage appEnd = usageOf(appPid);
    const pid_t lastEngine = engineOf(appPid);
    const Usage engineEnd = usageOf(lastEngine);
    const std::string loadEnd = slurp("/proc/loadavg");
    const auto blocks = ears.blocks();
    drain(60s);
    app.collect(activity);
    app.close();

    // ---- what was heard ----
    const double slot = 0.1;
    const auto slots = static_cast<std::size_t>((tEnd - t0) / slot);
    std::vector<std::vector<bool>> heard(kZones, std::vector<bool>(slots, false));
    for (const auto& b : blocks) {
      if (b.at < t0 || b.at >= tEnd) continue;
      const auto s = static_cast<std::size_t>((b.at - t0) / slot);
      for (int z = 0; z < kZones && s < slots; ++z) {
        if (b.audible & (1u << z)) heard[static_cast<std::size_t>(z)][s] = true;
      }
    }
    // A block stands for 100 ms around its time: one slot without a block between two heard ones
    // is the reading's own jitter, not silence.
    for (auto& h : heard) {
      for (std::size_t s = 1; s + 1 < slots; ++s) {
        if (!h[s] && h[s - 1] && h[s + 1]) h[s] = true;
      }
    }
    json zonesOut = json::array();
    double worstAvailability = 100, longestSilence = 0;
    std::string longestZone;
    for (int z = 0; z < kZones; ++z) {
      const auto& h = heard[static_cast<std::size_t>(z)];
      const auto on = static_cast<double>(std::count(h.begin(), h.end(), true));
      double longest = 0, run = 0, longestAt = 0;
      for (std::size_t s = 0; s < slots; ++s) {
        run = h[s] ? 0 : run + slot;
        if (run > longest) longest = run, longestAt = static_cast<double>(s) * slot - run;
      }
      const double availability = 100.0 * on / static_cast<double>(slots);
      worstAvailability = std::min(worstAvailability, availability);
      if (longest > longestSilence) longestSilence = longest, longestZone = zoneId(z);
      zonesOut.push_back({{"zone", zoneId(z)},
                          {"availability_percent", availability},
                          {"longest_silence_s", longest},
                          {"longest_silence_from_s", longestAt}});
    }

    // ---- each kill ----
    const auto firstAfter = [&](double t, const std::string& prefix) {
      for (const auto& [at, message] : activity) {
        if (at >= t - 0.001 && message.rfind(prefix, 0) == 0) return at;
      }
      return 0.0;
    };
    const auto sessionAfter = [&](double t) {
      double best = 0;
      for (const auto& s : tally.sessions()) {
        const double at = parseTime(s.value("opened_at", ""));
        if (at >= t && (best == 0 || at < best)) best = at;
      }
      return best;
    };
    json killsOut = json::array();
    double worstBack = 0;
    int killsMissed = 0;
    for (std::size_t i = 0; i < kills.size(); ++i) {
      const auto& k = kills[i];
      const auto s0 = static_cast<std::size_t>(std::max(0.0, (k.at - t0) / slot));
      double back = 0;
      json perZone = json::object();
      for (int z = 0; z < kZones; ++z) {
        const auto& h = heard[static_cast<std::size_t>(z)];
        std::size_t s = s0;
        while (s < slots && h[s]) ++s;  // the engine's last buffers
        while (s < slots && !h[s]) ++s;
        const double t = static_cast<double>(s) * slot + t0 - k.at;
        perZone[zoneId(z)] = t;
        back = std::max(back, t);
      }
      const double noticed = firstAfter(k.at, "Motor cerrado");
      const double started = firstAfter(k.at, "Motor iniciado");
      const double session = sessionAfter(k.at);
      const double resumed = firstAfter(k.at, "Reanudando zona");
      worstBack = std::max(worstBack, back);
      killsMissed += back > 5.0;
      const auto since = [](double later, double earlier) { return later > 0 && earlier > 0 ? later - earlier : -1.0; };
      killsOut.push_back({{"at_s", k.at - t0},
                          {"music_back_s", back},
                          {"per_zone_s", perZone},
                          {"noticing_exit_s", since(noticed, k.at)},
                          {"starting_engine_s", since(started, noticed)},
                          {"opening_session_s", since(session, started)},
                          {"until_resume_request_s", since(resumed, session)},
                          {"loading_songs_s", since(k.at + back, resumed)},
                          {"new_engine_seen_s", since(k.spawnedAt, k.at)},
                          {"engine_before_kill", usageJson(k.before)}});
    }

    // ---- commands ----
    const bench::CommandTally::Counts counts = tally.count();
    const int lost = counts.lost, twice = counts.twice, reconfirmed = counts.reconfirmed,
              executionUnknown = counts.executionUnknown, succeeded = counts.succeeded, failed = counts.failed;
    const json& lostIds = counts.lostIds;
    // The engine's journal: a command started twice would have two start entries.
    const int startedTwice = bench::journalStartedTwice(machine.programData / "LiratoSound" / "journal");
    // The app's resumes: at most one per zone and engine run.
    int resumedTwice = 0, resumes = 0;
    std::map<std::string, int> inRun;
    for (const auto& [at, message] : activity) {
      if (message.rfind("Motor iniciado", 0) == 0) inRun.clear();
      if (message.rfind("Reanudando zona", 0) == 0) {
        ++resumes;
        resumedTwice += ++inRun[message] == 2;
      }
    }

    // ---- report ----
    const auto mib = [](long long kib) { return static_cast<double>(kib) / 1024.0; };
    const bool growthOk = appEnd.rssKiB - appStart.rssKiB < 16 * 1024 && appEnd.files - appStart.files <= 4 &&
                          appEnd.threads - appStart.threads <= 2;
    const bool ok = killsMissed == 0 && worstAvailability >= 98.5 && lost == 0 && twice == 0 && startedTwice == 0 &&
                    resumedTwice == 0 && growthOk && !kills.empty();
    std::printf("\nload average at start %s", loadStart.c_str());
    std::printf("load average at end   %s\n", loadEnd.c_str());
    std::printf("faults: %zu kills, %zu outages of the simulator, %zu 503 bursts, %zu WebSocket drops, %zu expiries\n",
                kills.size(), outages.size(), bursts.size(), drops.size(), expiries.size());
    std::printf("\n%-8s %14s %18s\n", "zone", "availability %", "longest silence s");
    for (const auto& z : zonesOut) {
      std::printf("%-8s %14s %18s\n", z["zone"].get<std::string>().c_str(),
                  fmt(z["availability_percent"].get<double>(), 3).c_str(),
                  fmt(z["longest_silence_s"].get<double>(), 1).c_str());
    }
    std::printf("\n%-5s %8s %9s %8s %8s %8s %8s %8s\n", "kill", "at s", "music s", "notice", "start", "session",
                "status", "load");
    for (std::size_t i = 0; i < killsOut.size(); ++i) {
      const auto& k = killsOut[i];
      std::printf("%-5zu %8s %9s %8s %8s %8s %8s %8s\n", i + 1, fmt(k["at_s"].get<double>(), 0).c_str(),
                  fmt(k["music_back_s"].get<double>()).c_str(), fmt(k["noticing_exit_s"].get<double>()).c_str(),
                  fmt(k["starting_engine_s"].get<double>()).c_str(), fmt(k["opening_session_s"].get<double>()).c_str(),
                  fmt(k["until_resume_request_s"].get<double>()).c_str(),
                  fmt(k["loading_songs_s"].get<double>()).c_str());
    }
    std::printf(
        "(music: kill to every zone heard again; notice: kill to the app logging the end; start: to the\n"
        " new engine started; session: to the session the simulator opened; status: to the first resume\n"
        " request, sent once the engine synchronised and reported its zones; load: that request to every\n"
        " zone heard again: requests, downloads, decoding, output buffers)\n");
    std::printf("\ncommands: %d queued, %d succeeded, %d failed (%d execution_unknown), %d confirmed again\n",
                counts.queued, succeeded, failed, executionUnknown, reconfirmed);
    std::printf(
        "lost %d, executed twice %d (results that differ) / %d (journal starts), zones resumed twice %d "
        "(of %d resumes)\n",
        lost, twice, startedTwice, resumedTwice, resumes);
    std::printf("\n%-22s %10s %10s %8s %8s\n", "process", "RSS MiB", "", "files", "threads");
    std::printf("%-22s %10s %10s %8d %8d\n", "desktop at start", fmt(mib(appStart.rssKiB), 1).c_str(), "",
                appStart.files, appStart.threads);
    std::printf("%-22s %10s %10s %8d %8d\n", "desktop at end", fmt(mib(appEnd.rssKiB), 1).c_str(), "", appEnd.files,
                appEnd.threads);
    std::printf("%-22s %10s %10s %8d %8d\n", "engine at start", fmt(mib(engineStart.rssKiB), 1).c_str(), "",
                engineStart.files, engineStart.threads);
    for (std::size_t i = 0; i < kills.size(); ++i) {
      const std::string name = "engine before kill " + std::to_string(i + 1);
      std::printf("%-22s %10s %10s %8d %8d\n", name.c_str(), fmt(mib(kills[i].before.rssKiB), 1).c_str(), "",
                  kills[i].before.files, kills[i].before.threads);
    }
    std::printf("%-22s %10s %10s %8d %8d\n", "engine at end", fmt(mib(engineEnd.rssKiB), 1).c_str(), "",
                engineEnd.files, engineEnd.threads);
    std::printf(
        "\ngoals: music back within 5 s of every kill: %s (worst %.2f s); availability >= 98.5 %%: %s "
        "(worst %.3f %%, longest silence %.1f s in %s); nothing lost or repeated: %s; app growth: %s\n",
        killsMissed == 0 ? "yes" : "NO", worstBack, worstAvailability >= 98.5 ? "yes" : "NO", worstAvailability,
        longestSilence, longestZone.c_str(), lost + twice + startedTwice + resumedTwice == 0 ? "yes" : "NO",
        growthOk ? "none" : "YES");
    if (!lostIds.empty()) std::printf("lost commands: %s\n", lostIds.dump().c_str());

    if (!opt.jsonFile.empty()) {
      json out{{"minutes", opt.minutes},
               {"kill_every_s", opt.period},
               {"load_average_start", loadStart},
               {"load_average_end", loadEnd},
               {"zones", zonesOut},
               {"kills", killsOut},
               {"commands",
                {{"queued", counts.queued},
                 {"succeeded", succeeded},
                 {"failed", failed},
                 {"execution_unknown", executionUnknown},
                 {"confirmed_again", reconfirmed},
                 {"lost", lost},
                 {"executed_twice", twice},
                 {"journal_started_twice", startedTwice},
                 {"zones_resumed_twice", resumedTwice},
                 {"resumes", resumes}}},
               {"desktop", {{"start", usageJson(appStart)}, {"end", usageJson(appEnd)}}},
               {"engine", {{"start", usageJson(engineStart)}, {"end", usageJson(engineEnd)}}},
               {"activity", activity}};
      std::ofstream(opt.jsonFile) << out.dump(2) << "\n";
    }
    return ok ? 0 : 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "unattended_soak: %s\n", e.what());
    return 1;
  }
}
