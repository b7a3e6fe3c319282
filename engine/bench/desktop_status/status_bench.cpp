// Cost of one desktop "status" event for a large venue: building the event's JSON from the
// records and writing it as one line, as the event writer does once a second.

#include <benchmark/benchmark.h>

#include <cstdio>

#include "control/desktop.hpp"

namespace {

using namespace lirato;
using namespace lirato::control;

DesktopEvent venueStatus(int zones, int songsPerZone) {
  DesktopEvent ev;
  ev.Type = "status";
  ev.At = now();
  Report r;
  r.ReportSequence = 12345;
  r.ObservedAt = now();
  r.AppliedConfigRevision = 17;
  for (int z = 0; z < zones; ++z) {
    const std::string id = "zona-" + std::to_string(z);
    ZoneState s;
    s.ZoneID = id;
    s.State = z % 3 ? "playing" : "paused";
    s.PlaylistID = "pl-" + std::to_string(z);
    s.SongID = "cancion-" + std::to_string(z) + "-3";
    s.Volume = 40 + z % 60;
    s.ChannelMode = "stereo";
    s.Output = Output{"default", std::vector<std::int64_t>{2 * z + 1, 2 * z + 2}};
    r.Zones.push_back(s);
    DesktopZone dz;
    dz.ZoneID = id;
    dz.Name = "Zona " + std::to_string(z);
    dz.Playlist = "Lista de la zona " + std::to_string(z);
    for (int i = 0; i < songsPerZone; ++i) dz.Songs.push_back("cancion-" + std::to_string(z) + "-" + std::to_string(i));
    dz.PositionMS = 123456;
    dz.DurationMS = 240000;
    ev.Zones.push_back(std::move(dz));
  }
  ev.Report = std::move(r);
  return ev;
}

void StatusEvent64Zones(benchmark::State& state) {
  const DesktopEvent ev = venueStatus(64, 20);
  std::FILE* sink = std::fopen("/dev/null", "w");
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string line = dumpJSON(toJSON(ev));
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), sink);
    std::fflush(sink);
    bytes = line.size();
  }
  std::fclose(sink);
  state.counters["line_bytes"] = static_cast<double>(bytes);
  // One event a second: the share of one core is the time per event over a second.
  state.counters["core_share_at_1Hz_pct"] =
      benchmark::Counter(static_cast<double>(state.iterations()) / 100.0, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(StatusEvent64Zones)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
