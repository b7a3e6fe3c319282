// Steady state of a four-zone venue: the real `engine run` (SDL's dummy driver, songs from
// lirato-devserver) playing the same 4-minute MP3 in four zones, against four instances of a
// stock music player daemon (Debian's `mpd`: mpg123 decoder, null output paced in real time)
// playing the same file, all in the same run. Over a 60-second window it reports CPU (% of one
// core, utime + stime from /proc/<pid>/stat) and resident memory (VmRSS sampled every second:
// peak and end) of the engine and of the daemons.
//
//   steady_state_bench [seconds]   (default 60)

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "runtime_support/bench_song.hpp"
#include "runtime_support/soak_support.hpp"
#include "support/simulator.hpp"
#include "support/temp_dir.hpp"

using namespace lirato;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

constexpr int kZones = 4;

using lirato::bench::cpuTicks;
using lirato::bench::slurp;

// VmRSS of a process in KiB.
long long rssKiB(pid_t pid) {
  // Scans /proc/<pid>/status line by line; atoll skips the spaces after "VmRSS:" and stops at the
  // " kB" unit, so only the number is kept.
  std::istringstream status(slurp("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atoll(line.c_str() + 6);
  }
  // No VmRSS line gives -1. The peak starts at 0 and is never lowered by it, but Sample::end can
  // hold -1.
  return -1;
}

// A port that was free a moment ago (the daemon binds it itself).
int freePort() {
  // Binding with sin_port left at 0 makes the kernel pick an unused loopback port; getsockname
  // reads back which one, and the socket is closed so the daemon can bind that port itself.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

// Runs the mpc client against one daemon: host and port first, then the caller's words. -q keeps
// the output quiet because callers here only look at the exit code.
testing::ChildResult mpc(int port, std::vector<std::string> args) {
  testing::ChildOptions o;
  o.args = {"-q", "-h", "127.0.0.1", "-p", std::to_string(port)};
  o.args.insert(o.args.end(), args.begin(), args.end());
  o.timeout = 60s;
  return testing::runChild("/usr/bin/mpc", o);
}

// One daemon with its own folder, port, database and a null output that keeps real time.
struct Daemon {
  // The port is chosen in the initialiser, before the body, because the config written below
  // embeds it.
  Daemon(const std::filesystem::path& dir, const std::filesystem::path& song) : port(freePort()) {
    std::filesystem::create_directories(dir / "music");
    std::filesystem::create_directories(dir / "playlists");
    std::filesystem::copy_file(song, dir / "music" / "song.mp3");
    const auto conf = dir / "mpd.conf";
    // Each daemon gets private music, playlist, database, state and log paths, so four instances
    // never share files. Disabling the mad and ffmpeg decoders leaves mpg123 to decode the MP3,
    // and the null output with sync "yes" plays at real-time speed.
    testing::writeFile(conf, "music_directory \"" + (dir / "music").string() + "\"\n" + "playlist_directory \"" +
                                 (dir / "playlists").string() + "\"\n" + "db_file \"" + (dir / "database").string() +
                                 "\"\n" + "state_file \"" + (dir / "state").string() + "\"\n" + "log_file \"" +
                                 (dir / "log").string() + "\"\n" +
                                 "bind_to_address \"127.0.0.1\"\n"
                                 "port \"" +
                                 std::to_string(port) +
                                 "\"\n"
                                 "zeroconf_enabled \"no\"\n"
                                 "auto_update \"no\"\n"
                                 "decoder {\n  plugin \"mad\"\n  enabled \"no\"\n}\n"
                                 "decoder {\n  plugin \"ffmpeg\"\n  enabled \"no\"\n}\n"
                                 "audio_output {\n  type \"null\"\n  name \"null\"\n  sync \"yes\"\n}\n");
    testing::ChildOptions o;
    o.args = {"--no-daemon", conf.string()};
    o.timeout = std::chrono::hours(1);
    // The daemon starts at construction, but it is not playing until start() succeeds.
    child = std::make_unique<testing::Child>("/usr/bin/mpd", o);
  }
  // The steps must run in this order: wait until the daemon answers status, build its database
  // (--wait blocks until done) so song.mp3 can be found, queue the song, loop it with repeat so a
  // 4-minute song outlasts the window, then play.
  bool start() {
    if (!testing::eventually([&] { return mpc(port, {"status"}).exitCode == 0; }, 60s)) return false;
    if (mpc(port, {"--wait", "update"}).exitCode != 0) return false;
    if (mpc(port, {"add", "song.mp3"}).exitCode != 0) return false;
    if (mpc(port, {"repeat", "on"}).exitCode != 0) return false;
    if (mpc(port, {"play"}).exitCode != 0) return false;
    testing::ChildOptions o;
    o.args = {"-h", "127.0.0.1", "-p", std::to_string(port), "status"};
    // Runs mpc directly, without -q, and polls its status output for "[playing]" for up to 30 s.
    return testing::eventually(
        [&] { return testing::runChild("/usr/bin/mpc", o).out.find("[playing]") != std::string::npos; }, 30s);
  }
  // Asks the daemon to stop and waits up to 30 s. unique_ptr ownership runs this for every daemon
  // when main returns, on any path.
  ~Daemon() {
    child->signal(SIGTERM);
    child->wait(30s);
  }
  int port;
  std::unique_ptr<testing::Child> child;
};

struct Sample {
  // ticks0/ticks1 are the utime+stime clock ticks at the window's start and end. peak/end are
  // VmRSS in KiB: the highest and the last one-second sample.
  long long ticks0 = 0, ticks1 = 0, peak = 0, end = 0;
};

// Trailing newlines are stripped so the text fits inside the report's printf lines.
std::string loadavg() {
  std::string s = slurp("/proc/loadavg");
  while (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
  // One MP3 from the bench cache serves all four engine zones and is copied into each daemon's
  // folder.
  const auto song = bench::benchSong(LIRATO_BENCH_CACHE_DIR);
  testing::TempDir dir;

  json zones = json::array();
  for (int i = 1; i <= kZones; ++i) {
    const std::string id = "z" + std::to_string(i);
    zones.push_back({{"zone_id", id},
                     {"name", id},
                     {"volume", 80},
                     {"channel_mode", "stereo"},
                     {"output", nullptr},
                     {"playlist",
                      {{"playlist_id", "pl-" + id},
                       {"name", id},
                       {"songs", {{{"song_id", id + "-song"}, {"file", song.string()}}}}}}});
  }
  // Four zones z1..z4, each with a one-song playlist of that same file.
  const json venue{{"device_id", "dev-bench"}, {"profile", "shared_stereo_mp3"}, {"zones", zones}};
  testing::SimulatorProcess sim(dir.path() / "sim", venue);
  testing::EngineMachine machine(dir.path() / "machine");
  machine.configure(sim);
  // SDL_AUDIODRIVER=dummy lets the engine decode and mix without a sound device.
  auto engine = machine.start(sim, false, {{"SDL_AUDIODRIVER", "dummy"}});
  if (!testing::eventually(
          [&] {
            const auto beats = sim.state()["heartbeats"];
            // The newest heartbeat must report an applied config revision of at least 1. A missing
            // field counts as 0.
            return !beats.empty() && beats.back().value("applied_config_revision", 0) >= 1;
          },
          120s)) {
    std::fprintf(stderr, "the engine never applied the configuration:\n%s\n", engine->errText().c_str());
    return 1;
  }
  std::vector<std::string> plays;
  // Each play command returns an id. All four are sent before any result is awaited.
  for (int i = 1; i <= kZones; ++i)
    plays.push_back(sim.command({{"zone_id", "z" + std::to_string(i)}, {"action", "play"}}));
  for (const auto& id : plays) {
    // Only the first result per command is checked, and its outcome must be "succeeded".
    if (!testing::eventually([&] { return !sim.results(id).empty(); }, 120s) ||
        sim.results(id)[0].value("outcome", "") != "succeeded") {
      std::fprintf(stderr, "play %s did not succeed: %s\n", id.c_str(), sim.results(id).dump().c_str());
      return 1;
    }
  }

  std::vector<std::unique_ptr<Daemon>> daemons;
  for (int i = 0; i < kZones; ++i) {
    daemons.push_back(std::make_unique<Daemon>(dir.path() / ("mpd" + std::to_string(i + 1)), song));
  }
  for (auto& d : daemons) {
    // The comma operator prints the message and then returns 1.
    if (!d->start()) return std::fprintf(stderr, "mpd on port %d did not start playing\n", d->port), 1;
  }

  // Let every player settle before the window opens.
  std::this_thread::sleep_for(5s);
  // Index 0 is always the engine and 1..4 are the daemons; the report relies on this order.
  std::vector<pid_t> pids{engine->pid()};
  for (auto& d : daemons) pids.push_back(d->child->pid());
  std::vector<Sample> samples(pids.size());
  const std::string loadBefore = loadavg();
  const auto t0 = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < pids.size(); ++i) samples[i].ticks0 = cpuTicks(pids[i]);
  for (int s = 0; s < seconds; ++s) {
    // Sleeping until t0 + (s+1) s, rather than for 1 s, keeps samples on whole seconds even though
    // reading /proc takes time.
    std::this_thread::sleep_until(t0 + std::chrono::seconds(s + 1));
    for (std::size_t i = 0; i < pids.size(); ++i) {
      samples[i].end = rssKiB(pids[i]);
      samples[i].peak = std::max(samples[i].peak, samples[i].end);
    }
  }
  for (std::size_t i = 0; i < pids.size(); ++i) samples[i].ticks1 = cpuTicks(pids[i]);
  // The measured wall time is used instead of `seconds`, so any overrun of the last sleep does not
  // inflate the CPU figure.
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const std::string loadAfter = loadavg();
  // Only the last heartbeat is kept; it is read after the window for the zone states.
  const auto heartbeat = sim.state()["heartbeats"].back();

  const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
  const auto mib = [](long long kib) { return static_cast<double>(kib) / 1024.0; };
  // Ticks divided by CLK_TCK give CPU seconds, then divided by wall time give the share of one
  // core. For example, 3000 ticks at 100 Hz over 60 s is 30 s of CPU, which is 50 %.
  const auto cpu = [&](const Sample& s) { return static_cast<double>(s.ticks1 - s.ticks0) / tick / wall * 100.0; };
  std::printf("%d s window, 4 zones / 4 daemons playing the same 4-minute MP3\n", seconds);
  std::printf("load average before: %s\nload average after:  %s\n\n", loadBefore.c_str(), loadAfter.c_str());
  std::printf("%-18s %14s %14s %14s\n", "process", "CPU % of core", "RSS peak MiB", "RSS end MiB");
  double mpdCPU = 0, mpdPeak = 0, mpdEnd = 0;
  for (std::size_t i = 0; i < pids.size(); ++i) {
    const std::string name = i == 0 ? "engine (4 zones)" : "mpd " + std::to_string(i);
    std::printf("%-18s %14.2f %14.1f %14.1f\n", name.c_str(), cpu(samples[i]), mib(samples[i].peak),
                mib(samples[i].end));
    if (i > 0) {
      mpdCPU += cpu(samples[i]);
      mpdPeak += mib(samples[i].peak);
      mpdEnd += mib(samples[i].end);
    }
  }
  std::printf("%-18s %14.2f %14.1f %14.1f\n", "mpd total", mpdCPU, mpdPeak, mpdEnd);
  const double engineCPU = cpu(samples[0]);
  // Each ratio compares the single engine process against the sum of all four daemons.
  std::printf("\nengine / mpd total: CPU %.2fx (goal <= 1.0x), RSS peak %.2fx, RSS end %.2fx (goal <= 0.3x)\n",
              engineCPU / mpdCPU, mib(samples[0].peak) / mpdPeak, mib(samples[0].end) / mpdEnd);
  int playing = 0;
  // A bool adds as 0 or 1. A zone without "state" compares null against "playing", which is false.
  for (const auto& z : heartbeat.value("zones", json::array())) playing += z.value("state", json()) == "playing";
  std::printf("zones the engine reported playing at the end: %d of %d\n", playing, kZones);

  // The engine is stopped before returning; the daemons are stopped afterwards by their
  // destructors.
  engine->signal(SIGINT);
  engine->wait(60s);
  // Exit code 2 means the window completed but not every zone was still playing; 1 is kept for
  // setup failures.
  return playing == kZones ? 0 : 2;
}
