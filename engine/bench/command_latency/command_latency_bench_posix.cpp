// How long a play takes from the server's side: the admin queues a play on lirato-devserver
// until the simulator has recorded "succeeded", against the real `engine run` playing four zones
// (SDL's dummy driver), with a long poll interval so that commands arrive the way the system
// brings them between polls (the change notification), and the zone watcher doing its work.
//
// Each run is split by the simulator's own clock and the engine's reports:
//   poll wait  queued → first handed out in a GET /commands batch
//   load path  handed out → the first report showing the zone playing the new song (the
//              download, its check and the decoder's start; the zone watcher sends that report
//              as soon as it sees the change)
//   rest       that report → the result recorded by the simulator
// plus, for reference, when the simulator served the song's download.
//
//   command_latency_bench [runs]   (default 20)

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>
#include <vector>

#include "base/clock.hpp"
#include "runtime_support/bench_song.hpp"
#include "support/simulator.hpp"
#include "support/temp_dir.hpp"

using namespace lirato;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

constexpr int kZones = 4;

double msBetween(const json& from, const json& to) {
  if (!from.is_string() || !to.is_string()) return -1;
  auto a = parseRFC3339(from.get<std::string>());
  auto b = parseRFC3339(to.get<std::string>());
  if (!a || !b) return -1;
  return std::chrono::duration<double, std::milli>(*b - *a).count();
}

// The first report at or after `since` that shows `zone` playing `song`.
json playingSince(const json& state, const json& since, const std::string& zone, const std::string& song) {
  for (const auto& beat : state["heartbeats"]) {
    if (msBetween(since, beat.value("observed_at", json())) < 0) continue;
    for (const auto& z : beat.value("zones", json::array())) {
      if (z["zone_id"] == zone && z.value("state", json()) == "playing" && z.value("song_id", json()) == song) {
        return beat["observed_at"];
      }
    }
  }
  return json();
}

struct Run {
  double poll = -1, load = -1, rest = -1, total = -1, download = -1;
};

std::string cell(double v) {
  char buf[32];
  if (v < 0) return "      -";
  std::snprintf(buf, sizeof buf, "%7.1f", v);
  return buf;
}

void percentiles(const char* name, std::vector<double> v) {
  v.erase(std::remove_if(v.begin(), v.end(), [](double x) { return x < 0; }), v.end());
  if (v.empty()) return void(std::printf("%-34s   no samples\n", name));
  std::sort(v.begin(), v.end());
  const auto at = [&](double p) {
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5))];
  };
  std::printf("%-34s p50 %7.1f ms   p95 %7.1f ms   max %7.1f ms   (n=%zu)\n", name, at(0.50), at(0.95), v.back(),
              v.size());
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 20;
  const auto song = bench::benchSong(LIRATO_BENCH_CACHE_DIR);
  testing::TempDir dir;

  json zones = json::array();
  for (int i = 1; i <= kZones; ++i) {
    const std::string id = "z" + std::to_string(i);
    zones.push_back(
        {{"zone_id", id},
         {"name", id},
         {"volume", 80},
         {"channel_mode", "stereo"},
         {"output", nullptr},
         {"playlist",
          {{"playlist_id", "pl-" + id},
           {"name", id},
           {"songs",
            {{{"song_id", id + "a"}, {"file", song.string()}}, {{"song_id", id + "b"}, {"file", song.string()}}}}}}});
  }
  const json venue{{"device_id", "dev-bench"},
                   {"profile", "shared_stereo_mp3"},
                   {"heartbeat_interval_seconds", 30},
                   {"poll_interval_seconds", 300},
                   {"websocket", true},
                   {"zones", zones}};
  testing::SimulatorProcess sim(dir.path() / "sim", venue);
  testing::EngineMachine machine(dir.path() / "machine");
  machine.configure(sim);
  auto engine = machine.start(sim, false, {{"SDL_AUDIODRIVER", "dummy"}});

  const auto result = [&](const std::string& id, std::chrono::milliseconds timeout) {
    return testing::eventually([&] { return !sim.results(id).empty(); }, timeout);
  };
  if (!testing::eventually(
          [&] {
            const auto beats = sim.state()["heartbeats"];
            return !beats.empty() && beats.back().value("applied_config_revision", 0) >= 1;
          },
          120s)) {
    std::fprintf(stderr, "the engine never applied the configuration:\n%s\n", engine->errText().c_str());
    return 1;
  }
  // Every zone plays, so the watcher and the mixer have their full load.
  std::vector<std::string> starts;
  for (int i = 1; i <= kZones; ++i) {
    starts.push_back(sim.command({{"zone_id", "z" + std::to_string(i)}, {"action", "play"}}));
  }
  for (const auto& id : starts) {
    if (!result(id, 120s)) return std::fprintf(stderr, "zone start %s never confirmed\n", id.c_str()), 1;
  }

  std::mt19937 random(12345);
  std::vector<Run> table;
  int late = 0;
  std::printf("%4s %-5s %9s %9s %9s %9s %12s\n", "run", "song", "poll ms", "load ms", "rest ms", "total ms",
              "download ms");
  for (int i = 0; i < runs; ++i) {
    // Start at a different moment of the watcher's period every time.
    std::this_thread::sleep_for(std::chrono::milliseconds(300 + random() % 1000));
    const std::string target = i % 2 == 0 ? "z1b" : "z1a";
    const std::string id = sim.command({{"zone_id", "z1"}, {"action", "play"}, {"song_id", target}});
    if (!result(id, 20s)) {
      // Not confirmed by the fast path: it waits for the next cycle. Say so and move on; the
      // next command's notification starts that cycle.
      ++late;
      const json state = sim.state();
      json z1;
      for (const auto& z : state["heartbeats"].back().value("zones", json::array())) {
        if (z["zone_id"] == "z1") z1 = z;
      }
      std::printf("%4d %-5s not confirmed within 20 s (last report of z1: %s; downloads: %s; fetched: %s)\n", i + 1,
                  target.c_str(), z1.dump().c_str(), state["media"]["downloads"].dump().c_str(),
                  state["command_times"][id].dump().c_str());
      continue;
    }
    const json state = sim.state();
    const json times = state["command_times"][id];
    const json playing = playingSince(state, times["fetched_at"], "z1", target);
    Run r;
    r.poll = msBetween(times["queued_at"], times["fetched_at"]);
    r.load = msBetween(times["fetched_at"], playing);
    r.rest = msBetween(playing, times["result_at"]);
    r.total = msBetween(times["queued_at"], times["result_at"]);
    r.download = msBetween(times["fetched_at"], state["media"]["last_download"].value(target, json()));
    const auto outcome = state["results"][id][0].value("outcome", json()).dump();
    std::printf("%4d %-5s %9s %9s %9s %9s %12s %s\n", i + 1, target.c_str(), cell(r.poll).c_str(), cell(r.load).c_str(),
                cell(r.rest).c_str(), cell(r.total).c_str(), cell(r.download).c_str(),
                outcome == "\"succeeded\"" ? "" : outcome.c_str());
    table.push_back(r);
  }

  const auto column = [&](double Run::*m) {
    std::vector<double> v;
    for (const Run& r : table) v.push_back(r.*m);
    return v;
  };
  std::printf("\n%d runs, %d not confirmed within 20 s\n", runs, late);
  percentiles("poll wait (queued -> fetched)", column(&Run::poll));
  percentiles("load path (fetched -> playing)", column(&Run::load));
  percentiles("rest (playing -> succeeded)", column(&Run::rest));
  percentiles("total (queued -> succeeded)", column(&Run::total));
  percentiles("download served (after fetch)", column(&Run::download));

  engine->signal(SIGINT);
  engine->wait(60s);
  return late == 0 ? 0 : 2;
}
