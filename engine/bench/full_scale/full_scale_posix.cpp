// A whole venue on one PC, measured side by side with the decode floor in one run:
//
//   routed  the real `engine run` on a 64-channel ASIO output (the JACK driver over a private
//           `jackd -d dummy -r 48000 -p 256 -P 64`), 32 stereo zones each on its own channel
//           pair, songs from lirato-devserver, all 32 told to play at once;
//   shared  the same venue on the shared output (SDL's dummy driver), 32 zones at once;
//   idle    the configured engine with nothing playing;
//   floor   the mpg123 command line decoding the same song to nothing (`mpg123 -q -t`), its CPU
//           time over the song's length, before and after the engine runs.
//
// It prints the CPU's model and flags, then every CPU row as a ratio to the decode floor measured
// in the same run (the percentages of one core, utime + stime from /proc, only as context):
// resident memory split into the idle engine, the songs' own bytes and the rest per zone,
// underrun callbacks of the ASIO stream at the start and during the window, the shared output
// against the floor, and the idle engine's CPU and wake-ups per second of each of its threads.
//
//   full_scale [seconds=60] [idle-seconds=30] [zones=32]
//   full_scale idle [idle-seconds=30] [zones=32]
//
// LIRATO_ENGINE names another engine binary to measure instead of this build's. With
// LIRATO_REFERENCE_ENGINE set, that binary is measured too in the same run, one after the other
// with the floor taken before, between and after, so that both see the same machine (a
// before/after comparison). The second form measures only the idle engine; with
// LIRATO_REFERENCE_ENGINE it alternates the two twice.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "runtime_support/bench_song.hpp"
#include "runtime_support/soak_support.hpp"
#include "support/jack_server.hpp"
#include "support/simulator.hpp"
#include "support/temp_dir.hpp"

extern char** environ;

using namespace lirato;
using namespace std::chrono_literals;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double kSongSeconds = 240;

using lirato::bench::cpuTicks;
using lirato::bench::slurp;

// A line of /proc/<pid>/status in KiB ("VmRSS", "RssShmem", ...).
long long statusKiB(pid_t pid, const std::string& key) {
  std::istringstream status(slurp("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(key + ":", 0) == 0) return std::atoll(line.c_str() + key.size() + 1);
  }
  return -1;
}

long long rssKiB(pid_t pid) { return statusKiB(pid, "VmRSS"); }

// Nanoseconds on a CPU of every thread now running (schedstat): fine enough for an idle engine,
// whose whole use in a window is a few clock ticks.
long long cpuNanos(pid_t pid) {
  long long total = 0;
  std::error_code ec;
  for (const auto& t : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    total += std::atoll(slurp((t.path() / "schedstat").string()).c_str());
  }
  return total;
}

// Context switches (voluntary + involuntary) of every thread, by thread id, with its name.
struct ThreadSwitches {
  std::string name;
  long long switches = 0;
};
std::map<std::string, ThreadSwitches> threadSwitches(pid_t pid) {
  std::map<std::string, ThreadSwitches> out;
  const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
  std::error_code ec;
  for (const auto& t : std::filesystem::directory_iterator(tasks, ec)) {
    ThreadSwitches s;
    s.name = slurp((t.path() / "comm").string());
    while (!s.name.empty() && s.name.back() == '\n') s.name.pop_back();
    std::istringstream status(slurp((t.path() / "status").string()));
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) {
        s.switches += std::atoll(line.c_str() + line.find(':') + 1);
      }
    }
    out[t.path().filename().string()] = s;
  }
  return out;
}

std::string loadavg() {
  std::string s = slurp("/proc/loadavg");
  while (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

// CPU seconds (user + system) the mpg123 command line spends decoding `song` to nothing.
double mpg123Seconds(const std::filesystem::path& song) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> args = {"mpg123", "-q", "-t", song.string()};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, "mpg123", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  const auto secs = [](const timeval& tv) {
    return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6;
  };
  return secs(usage.ru_utime) + secs(usage.ru_stime);
}

// The decode floor in % of one core per zone: best of three decodes, so that a burst of load
// from elsewhere does not raise the floor.
double floorPercent(const std::filesystem::path& song) {
  double best = 1e9;
  for (int i = 0; i < 3; ++i) {
    const double s = mpg123Seconds(song);
    if (s > 0) best = std::min(best, s);
  }
  return best / kSongSeconds * 100.0;
}

json venue(int zones, const std::filesystem::path& song, bool routed) {
  json list = json::array();
  for (int z = 0; z < zones; ++z) {
    const std::string id = "z" + std::to_string(z + 1);
    json output = nullptr;
    if (routed) output = {{"device_id", "default"}, {"channels", {2 * z + 1, 2 * z + 2}}};
    list.push_back({{"zone_id", id},
                    {"name", id},
                    {"volume", 80},
                    {"channel_mode", "stereo"},
                    {"output", output},
                    {"playlist",
                     {{"playlist_id", "pl-" + id},
                      {"name", id},
                      {"songs", {{{"song_id", id + "-song"}, {"file", song.string()}}}}}}});
  }
  // Notifications on, so that the commands reach the engine at once; the intervals are the
  // simulator's defaults (30 s), as a venue's server would hand out.
  return {{"device_id", "dev-full-scale"}, {"profile", "shared_stereo_mp3"}, {"websocket", true}, {"zones", list}};
}

bool applied(const testing::SimulatorProcess& sim) {
  const auto beats = sim.state()["heartbeats"];
  return !beats.empty() && beats.back().value("applied_config_revision", 0) >= 1 &&
         beats.back().value("config_error", json()).is_null();
}

// Waits until the engine has applied the venue, reading its log away meanwhile; false, with that
// log printed, when it never did.
bool waitApplied(const testing::SimulatorProcess& sim, testing::Child& engine) {
  if (testing::eventually(
          [&] {
            (void)engine.errText();
            return applied(sim);
          },
          120s)) {
    return true;
  }
  std::fprintf(stderr, "the engine never applied the configuration:\n%s\n", engine.errText().c_str());
  return false;
}

// The routed rows' output: 64 channels on the JACK driver at 48 kHz, 256-frame buffers.
const json kRoutedOutput{
    {"backend", "asio"}, {"asio_driver", "JACK"}, {"sample_rate", 48000}, {"buffer_size", 256}, {"channels", 64}};

// Queues `action` for every zone back to back and waits for every result; false when one failed.
bool commandAll(const testing::SimulatorProcess& sim, int zones, testing::Child& engine, const char* action) {
  std::vector<std::string> ids;
  for (int z = 1; z <= zones; ++z)
    ids.push_back(sim.command({{"zone_id", "z" + std::to_string(z)}, {"action", action}}));
  for (const auto& id : ids) {
    if (!testing::eventually(
            [&] {
              (void)engine.errText();  // keeps its standard error drained
              return !sim.results(id).empty();
            },
            300s) ||
        sim.results(id)[0].value("outcome", "") != "succeeded") {
      std::fprintf(stderr, "%s %s did not succeed: %s\n%s\n", action, id.c_str(), sim.results(id).dump().c_str(),
                   engine.errText().c_str());
      return false;
    }
  }
  return true;
}

// Plays every zone; the seconds from the first command to the last success, or a negative value
// when one failed.
double playAll(const testing::SimulatorProcess& sim, int zones, testing::Child& engine) {
  const auto t0 = Clock::now();
  if (!commandAll(sim, zones, engine, "play")) return -1;
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

struct Window {
  double cpu = 0;                     // % of one core
  double cpuFine = 0;                 // the same from the threads' schedstat
  long long rssPeak = 0, rssEnd = 0;  // KiB
  long long shmemEnd = 0;             // KiB of rssEnd that is shared memory (the JACK server's, mapped in)
  double seconds = 0;
  std::map<std::string, std::pair<std::string, double>> wakeups;  // thread id → name, switches per second
};

Window observe(pid_t pid, int seconds, testing::Child& engine) {
  Window w;
  const auto before = threadSwitches(pid);
  const long long t0ticks = cpuTicks(pid);
  const long long t0ns = cpuNanos(pid);
  const auto t0 = Clock::now();
  for (int s = 0; s < seconds; ++s) {
    std::this_thread::sleep_until(t0 + std::chrono::seconds(s + 1));  // a timed window, not a wait
    w.rssEnd = rssKiB(pid);
    w.shmemEnd = statusKiB(pid, "RssShmem");
    w.rssPeak = std::max(w.rssPeak, w.rssEnd);
    (void)engine.errText();
  }
  const long long t1ticks = cpuTicks(pid);
  const long long t1ns = cpuNanos(pid);
  const auto after = threadSwitches(pid);
  w.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  w.cpu = static_cast<double>(t1ticks - t0ticks) / static_cast<double>(sysconf(_SC_CLK_TCK)) / w.seconds * 100.0;
  w.cpuFine = static_cast<double>(t1ns - t0ns) / 1e9 / w.seconds * 100.0;
  for (const auto& [tid, s] : after) {
    const auto b = before.find(tid);
    const long long n = s.switches - (b == before.end() ? 0 : b->second.switches);
    w.wakeups[tid] = {s.name, static_cast<double>(n) / w.seconds};
  }
  return w;
}

// underrun_callbacks of the newest "ASIO activity:" line, and how many such lines there are.
std::pair<long long, std::size_t> lastUnderruns(const std::string& text) {
  static const std::regex re("ASIO activity: .*underrun_callbacks=(\\d+)");
  long long last = -1;
  std::size_t n = 0;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it, ++n) {
    last = std::stoll((*it)[1].str());
  }
  return {last, n};
}

// Waits for the next activity line and returns its underrun count.
long long nextUnderruns(testing::Child& engine) {
  const std::size_t seen = lastUnderruns(engine.errText()).second;
  long long value = -1;
  testing::eventually(
      [&] {
        const auto [u, n] = lastUnderruns(engine.errText());
        value = u;
        return n > seen;
      },
      30s);
  return value;
}

void stopEngine(testing::Child& engine) {
  engine.signal(SIGINT);
  engine.wait(60s);
}

double mib(long long kib) { return static_cast<double>(kib) / 1024.0; }

void printIdle(const char* label, const Window& idle) {
  std::printf(
      "6. idle engine%s (configured, nothing playing), %.0f s: CPU %.3f %% of a core from its threads' schedstat "
      "(%.3f %% in whole clock ticks) (goal <= 0.05 %%); RSS %.1f MiB\n",
      label, idle.seconds, idle.cpuFine, idle.cpu, mib(idle.rssEnd));
  std::printf("   wake-ups per second of the idle engine's threads:");
  for (const auto& [tid, w] : idle.wakeups) std::printf(" %s=%.1f", w.first.c_str(), w.second);
  std::printf("\n");
}

// The configured routed venue with nothing playing, observed for `seconds` (`out`); then every
// zone played and stopped again, observed as long (`after`): the routed output keeps running
// once started, carrying silence. False when a step failed.
bool idleWindow(const std::filesystem::path& root, const std::string& program, int zones,
                const std::filesystem::path& song, int seconds, Window& out, Window& after) {
  testing::JackServer jack(testing::jackServerName("full-scale-idle"), 48000, 256, 64);
  if (!jack.ready()) {
    std::fprintf(stderr, "jackd did not come up\n");
    return false;
  }
  testing::SimulatorProcess sim(root / "sim", venue(zones, song, true));
  testing::EngineMachine machine(root / "machine");
  if (!program.empty()) machine.program = program;
  machine.configure(sim, "stereo", kRoutedOutput);
  auto engine = machine.start(sim, false, {{"JACK_DEFAULT_SERVER", jack.name()}});
  if (!waitApplied(sim, *engine)) {
    return false;
  }
  std::this_thread::sleep_for(3s);  // the start-up's own work settles before the idle window
  out = observe(engine->pid(), seconds, *engine);
  if (playAll(sim, zones, *engine) < 0 || !commandAll(sim, zones, *engine, "stop")) return false;
  std::this_thread::sleep_for(3s);
  after = observe(engine->pid(), seconds, *engine);
  stopEngine(*engine);
  return true;
}

// Only the idle row, for this build's engine (or LIRATO_ENGINE) and LIRATO_REFERENCE_ENGINE.
int idleOnly(int argc, char** argv) {
  const int idleSeconds = argc > 2 ? std::max(5, std::atoi(argv[2])) : 30;
  const int zones = argc > 3 ? std::clamp(std::atoi(argv[3]), 1, 32) : 32;
  const auto song = bench::benchSong(LIRATO_BENCH_CACHE_DIR, 192);
  const char* own = std::getenv("LIRATO_ENGINE");
  const char* reference = std::getenv("LIRATO_REFERENCE_ENGINE");
  std::vector<std::pair<std::string, std::string>> engines = {{"", own ? own : ""}};
  if (reference) engines.emplace_back(" (reference)", reference);
  const int rounds = reference ? 2 : 1;
  std::printf("idle engine, %d configured routed zones, %d s windows; load average before: %s\n", zones, idleSeconds,
              loadavg().c_str());
  testing::TempDir dir;
  int n = 0;
  for (int round = 0; round < rounds; ++round) {
    for (const auto& [label, program] : engines) {
      Window w, after;
      if (!idleWindow(dir.path() / ("run" + std::to_string(n++)), program, zones, song, idleSeconds, w, after)) {
        return 1;
      }
      printIdle(label.c_str(), w);
      printIdle((label + ", after every zone played and stopped").c_str(), after);
      std::fflush(stdout);
    }
  }
  std::printf("load average after: %s\n", loadavg().c_str());
  return 0;
}

// Where the resident memory of a process lies: its largest mappings by Rss (with
// FULL_SCALE_SMAPS set), to find what grows with the zones.
void printLargestMappings(pid_t pid) {
  std::istringstream smaps(slurp("/proc/" + std::to_string(pid) + "/smaps"));
  std::vector<std::pair<long long, std::string>> maps;
  std::string header;
  for (std::string line; std::getline(smaps, line);) {
    if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) && line.find('-') < 17) {
      header = line;
    } else if (line.rfind("Rss:", 0) == 0) {
      maps.emplace_back(std::atoll(line.c_str() + 4), header);
    }
  }
  std::sort(maps.rbegin(), maps.rend());
  long long small = 0, count = 0;
  for (std::size_t i = 0; i < maps.size(); ++i) {
    if (i < 15) {
      std::printf("   %8lld KiB  %s\n", maps[i].first, maps[i].second.c_str());
    } else {
      small += maps[i].first;
      ++count;
    }
  }
  std::printf("   %8lld KiB  in %lld smaller mappings\n", small, count);
}

// The CPU the figures were taken on: its model and its feature flags, from /proc/cpuinfo.
void printCPU() {
  std::istringstream info(slurp("/proc/cpuinfo"));
  std::string model, flags;
  for (std::string line; std::getline(info, line) && (model.empty() || flags.empty());) {
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string key = line.substr(0, colon);
    while (!key.empty() && std::isspace(static_cast<unsigned char>(key.back()))) key.pop_back();
    const std::string value = colon + 2 <= line.size() ? line.substr(colon + 2) : "";
    if (key == "model name" && model.empty()) model = value;
    if (key == "flags" && flags.empty()) flags = value;
  }
  std::printf("CPU: %s, %u logical CPUs\nCPU flags: %s\n", model.empty() ? "(unknown)" : model.c_str(),
              std::thread::hardware_concurrency(), flags.c_str());
}

// One engine's rows.
struct Venue {
  Window idle, routed, shared;
  long long routedIdleKiB = -1;  // RSS without shared memory of the configured routed engine before any play
  long long sharedIdleKiB = -1;  // the same for the shared output
  long long underrunsStart = -1, underrunsEnd = -1;
  double routedStart = -1, sharedStart = -1;
  bool ok = true;
};

// Runs the routed venue, then the shared one, on `program` (this build's engine when empty).
// False when a row could not be measured at all.
bool measure(const std::filesystem::path& root, const std::string& program, int zones,
             const std::filesystem::path& song, int seconds, int idleSeconds, Venue& v) {
  // --- routed: 64 ASIO channels over JACK ---
  {
    testing::JackServer jack(testing::jackServerName("full-scale"), 48000, 256, 64);
    if (!jack.ready()) {
      std::fprintf(stderr, "jackd did not come up\n");
      return false;
    }
    testing::SimulatorProcess sim(root / "sim-routed", venue(zones, song, true));
    testing::EngineMachine machine(root / "machine-routed");
    if (!program.empty()) machine.program = program;
    machine.configure(sim, "stereo", kRoutedOutput);
    auto engine = machine.start(sim, false, {{"JACK_DEFAULT_SERVER", jack.name()}});
    if (!waitApplied(sim, *engine)) return false;
    std::this_thread::sleep_for(3s);  // the start-up's own work settles before the idle window
    v.idle = observe(engine->pid(), idleSeconds, *engine);
    v.routedIdleKiB = v.idle.rssEnd - v.idle.shmemEnd;

    v.routedStart = playAll(sim, zones, *engine);
    if (v.routedStart < 0) return false;
    // Everything the start cost shows in the first report that follows a few seconds of play.
    std::this_thread::sleep_for(5s);
    v.underrunsStart = nextUnderruns(*engine);
    v.routed = observe(engine->pid(), seconds, *engine);
    v.underrunsEnd = nextUnderruns(*engine);
    if (std::getenv("FULL_SCALE_SMAPS")) {
      std::printf("largest mappings of the routed engine:\n");
      printLargestMappings(engine->pid());
    }
    const std::string text = engine->errText();
    if (text.find("underrun_callbacks=") == std::string::npos) v.ok = false;
    stopEngine(*engine);
  }

  // --- shared: the same zones on the shared output ---
  {
    testing::SimulatorProcess sim(root / "sim-shared", venue(zones, song, false));
    testing::EngineMachine machine(root / "machine-shared");
    if (!program.empty()) machine.program = program;
    machine.configure(sim);
    auto engine = machine.start(sim, false, {{"SDL_AUDIODRIVER", "dummy"}});
    if (!waitApplied(sim, *engine)) return false;
    std::this_thread::sleep_for(3s);
    v.sharedIdleKiB = rssKiB(engine->pid()) - statusKiB(engine->pid(), "RssShmem");
    v.sharedStart = playAll(sim, zones, *engine);
    if (v.sharedStart < 0) {
      v.ok = false;  // the other rows are still worth printing
    } else {
      std::this_thread::sleep_for(5s);
      v.shared = observe(engine->pid(), seconds, *engine);
    }
    stopEngine(*engine);
  }
  return true;
}

void printVenue(const char* label, const Venue& v, int zones, double floorZone, long long songBytes) {
  const double songsMiB = static_cast<double>(songBytes) / (1024.0 * 1024.0);
  const double floorAll = floorZone * zones;
  std::printf("--- %s ---\n", label);
  std::printf(
      "1. routed, %d zones on 64 ASIO channels: %.2fx the floor (goal <= 2.0x); CPU %.2f %% of a core, floor x%d "
      "= %.2f %%\n",
      zones, v.routed.cpu / floorAll, v.routed.cpu, zones, floorAll);
  const double routedOwn = mib(v.routed.rssEnd - v.routed.shmemEnd);
  const double routedIdle = mib(v.routedIdleKiB);
  std::printf(
      "2. routed RSS without the JACK server's shared segment (%.1f MiB): end %.1f MiB = idle engine %.1f MiB + songs "
      "%.1f MiB + rest %.1f MiB = %.2f MiB per zone beyond its song (goal <= 0.8 MiB); peak RSS %.1f MiB with the "
      "segment\n",
      mib(v.routed.shmemEnd), routedOwn, routedIdle, songsMiB, routedOwn - routedIdle - songsMiB,
      (routedOwn - routedIdle - songsMiB) / zones, mib(v.routed.rssPeak));
  const double sharedOwn = mib(v.shared.rssEnd - v.shared.shmemEnd);
  const double sharedIdle = mib(v.sharedIdleKiB);
  std::printf(
      "   shared output: end %.1f MiB = idle engine %.1f MiB + songs %.1f MiB + rest %.1f MiB = %.2f MiB per "
      "zone beyond its song\n",
      sharedOwn, sharedIdle, songsMiB, sharedOwn - sharedIdle - songsMiB, (sharedOwn - sharedIdle - songsMiB) / zones);
  std::printf(
      "3. underrun callbacks: %lld by the first report after the start (goal 0), %lld during the window; "
      "all %d plays confirmed %.1f s after the first command\n",
      v.underrunsStart, v.underrunsEnd - v.underrunsStart, zones, v.routedStart);
  std::printf(
      "4. shared output, %d zones: %.2fx the floor (goal <= 1.2x); CPU %.2f %% of a core, %.3f %% per zone; "
      "plays confirmed in %.1f s\n",
      zones, v.shared.cpu / floorAll, v.shared.cpu, v.shared.cpu / zones, v.sharedStart);
  std::printf(
      "6. idle engine (configured, nothing playing), %.0f s: %.3fx the floor of one zone; CPU %.3f %% of a core "
      "from its threads' schedstat (%.3f %% in whole clock ticks) (goal <= 0.05 %%); RSS %.1f MiB\n",
      v.idle.seconds, v.idle.cpuFine / floorZone, v.idle.cpuFine, v.idle.cpu, mib(v.idle.rssEnd));
  std::printf("   wake-ups per second of the idle engine's threads:");
  for (const auto& [tid, w] : v.idle.wakeups) std::printf(" %s=%.1f", w.first.c_str(), w.second);
  std::printf("\n   wake-ups per second while routed:");
  for (const auto& [tid, w] : v.routed.wakeups) {
    if (w.second >= 0.5) std::printf(" %s=%.1f", w.first.c_str(), w.second);
  }
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "idle") return idleOnly(argc, argv);
  const int seconds = argc > 1 ? std::max(5, std::atoi(argv[1])) : 60;
  const int idleSeconds = argc > 2 ? std::max(5, std::atoi(argv[2])) : 30;
  const int zones = argc > 3 ? std::clamp(std::atoi(argv[3]), 1, 32) : 32;
  const auto song = bench::benchSong(LIRATO_BENCH_CACHE_DIR, 192);
  const auto songBytes = static_cast<long long>(std::filesystem::file_size(song)) * zones;
  const char* own = std::getenv("LIRATO_ENGINE");
  const char* reference = std::getenv("LIRATO_REFERENCE_ENGINE");
  std::vector<std::pair<std::string, std::string>> engines = {{"this engine", own ? own : ""}};
  if (reference) engines.emplace_back(std::string("reference engine ") + reference, reference);
  testing::TempDir dir;

  printCPU();
  const std::string loadBefore = loadavg();
  std::vector<double> floors = {floorPercent(song)};
  std::vector<Venue> venues(engines.size());
  int status = 0;
  for (std::size_t i = 0; i < engines.size(); ++i) {
    if (!measure(dir.path() / ("run" + std::to_string(i)), engines[i].second, zones, song, seconds, idleSeconds,
                 venues[i])) {
      return 1;
    }
    if (!venues[i].ok) status = 1;
    floors.push_back(floorPercent(song));  // between and after the engines, so all see the same machine
  }
  const double floorZone = *std::min_element(floors.begin(), floors.end());
  const std::string loadAfter = loadavg();

  std::printf("full scale: %d zones, 4-minute 192 kbit/s MP3 at 44.1 kHz (%lld bytes each), %d s windows\n", zones,
              static_cast<long long>(std::filesystem::file_size(song)), seconds);
  std::printf("load average before: %s\nload average after:  %s\n", loadBefore.c_str(), loadAfter.c_str());
  std::printf("decode floor (mpg123 -q -t, CPU time / song length, best of three) per zone:");
  for (double f : floors) std::printf(" %.3f %%", f);
  std::printf(
      "; using %.3f %% of a core (x%d = %.2f %%). The ratios to it are the figures; the percentages are "
      "context.\n\n",
      floorZone, zones, floorZone * zones);
  for (std::size_t i = 0; i < engines.size(); ++i) {
    printVenue(engines[i].first.c_str(), venues[i], zones, floorZone, songBytes);
  }
  return status;
}
