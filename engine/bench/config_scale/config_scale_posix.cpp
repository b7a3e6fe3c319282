// The configuration of a venue of 100,000 songs against one of 6,400, in one run: 64 zones on
// the shared output (SDL's dummy driver), songs from lirato-devserver, nothing playing.
//
// For each size it prints:
//   reply       the /config reply's bytes as the server sends it, and how long the server took to
//               answer it (asked once by this program before the engine starts);
//   applied     seconds from the engine's "conectado" line (its first cycle starts with the /config
//               exchange) to the line of its last zone applied: the reply's transfer, decoding and
//               the zones' set-up (goal: within 10 s);
//   peak RSS    the engine's VmHWM once applied, and that peak over the reply's bytes (goal <= 3).
//
//   config_scale [songs...]        (default: 6400 100000)
//
// LIRATO_ENGINE names another engine binary to measure (for a before/after comparison).

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/simulator.hpp"
#include "support/temp_dir.hpp"
#include "transport/http.hpp"

using namespace lirato;
using namespace std::chrono_literals;
using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kZones = 64;

json venue(int songs) {
  json zones = json::array();
  for (int z = 0; z < kZones; ++z) {
    const std::string id = "zona-" + std::to_string(z + 1);
    // The songs spread evenly: the first zones take one more when they do not divide.
    const int count = songs / kZones + (z < songs % kZones ? 1 : 0);
    json list = json::array();
    for (int s = 0; s < count; ++s) {
      list.push_back({{"song_id", id + "-cancion-" + std::to_string(s + 1)}, {"file", "stereo-44100.mp3"}});
    }
    zones.push_back({{"zone_id", id},
                     {"name", "Zona " + std::to_string(z + 1)},
                     {"volume", 80},
                     {"channel_mode", "stereo"},
                     {"output", nullptr},
                     {"playlist", {{"playlist_id", "pl-" + id}, {"name", "Lista " + id}, {"songs", std::move(list)}}}});
  }
  return {{"device_id", "dev-config-scale"},
          {"profile", "shared_stereo_mp3"},
          {"poll_interval_seconds", 1},
          {"heartbeat_interval_seconds", 1},
          {"zones", std::move(zones)}};
}

// The reply's size and the server's time to answer it, by a session of this program's own.
bool fetchConfig(const testing::SimulatorProcess& sim, std::size_t& bytes, double& seconds) {
  transport::Options opts;
  std::ifstream ca(sim.caFile, std::ios::binary);
  opts.extraRootsPEM.assign(std::istreambuf_iterator<char>(ca), std::istreambuf_iterator<char>());
  opts.timeout = 300s;
  auto http = transport::Client::create(opts);
  if (!http) return false;
  Context ctx;
  const std::string api = sim.server + "/api/v1/engine";
  std::vector<transport::Header> headers = {{"Authorization", "Bearer " + sim.token},
                                            {"Content-Type", "application/json"}};
  auto opened = (*http)->send(ctx,
                              transport::Request{"POST",
                                                 api + "/sessions",
                                                 headers,
                                                 R"({"capabilities":["shared_stereo_mp3"],"engine_version":"bench"})",
                                                 {},
                                                 {}},
                              1 << 20);
  if (!opened || opened->head.status / 100 != 2) return false;
  const auto session = json::parse(opened->body, nullptr, false);
  if (!session.is_object() || !session.contains("data")) return false;
  headers.push_back({"X-Engine-Session", session["data"].value("session_id", "")});
  const auto start = Clock::now();
  auto reply = (*http)->send(ctx, transport::Request{"GET", api + "/config", headers, "", {}, {}}, 256u << 20);
  seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!reply || reply->head.status != 200) return false;
  bytes = reply->body.size();
  return true;
}

long long peakKiB(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atoll(line.c_str() + 6);
  }
  return -1;
}

std::size_t count(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++n;
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
  if (sizes.empty()) sizes = {6400, 100000};

  int status = 0;
  testing::TempDir dir;
  std::printf("/config over %d zones on the shared output, nothing playing\n", kZones);
  for (int songs : sizes) {
    const std::string tag = std::to_string(songs);
    const auto simStart = Clock::now();
    testing::SimulatorProcess sim(dir.path() / ("sim-" + tag), venue(songs));
    const double simLoad = std::chrono::duration<double>(Clock::now() - simStart).count();
    std::size_t bytes = 0;
    double served = 0;
    if (!fetchConfig(sim, bytes, served)) {
      std::fprintf(stderr, "%d songs: the simulator's /config could not be read\n", songs);
      return 1;
    }

    testing::EngineMachine machine(dir.path() / ("machine-" + tag));
    if (const char* other = std::getenv("LIRATO_ENGINE")) machine.program = other;
    machine.configure(sim);
    auto engine = machine.start(sim, false, {{"SDL_AUDIODRIVER", "dummy"}});
    if (!engine->waitForErr("conectado; perfil", 120s)) {
      std::fprintf(stderr, "%d songs: the engine never connected:\n%s\n", songs, engine->errText().c_str());
      return 1;
    }
    const auto connected = Clock::now();
    const bool done = testing::eventually(
        [&] { return count(engine->errText(), "mezcla compartida Oto") >= static_cast<std::size_t>(kZones); }, 300s);
    const double applied = std::chrono::duration<double>(Clock::now() - connected).count();
    const long long peak = peakKiB(engine->pid());
    const std::string log = engine->errText();
    engine->signal(SIGINT);
    engine->wait(60s);
    if (!done) {
      std::fprintf(stderr, "%d songs: the engine never applied every zone:\n%s\n", songs, log.c_str());
      status = 1;
      continue;
    }
    const double ratio = static_cast<double>(peak) * 1024.0 / static_cast<double>(bytes);
    std::printf(
        "%7d songs: reply %.1f MB (%.0f bytes a song), served in %.2f s (simulator start %.1f s); applied %.2f s after "
        "the engine connected (goal <= 10 s); engine peak RSS %.1f MiB = %.2f x the reply (goal <= 3)\n",
        songs, static_cast<double>(bytes) / 1e6, static_cast<double>(bytes) / songs, served, simLoad, applied,
        static_cast<double>(peak) / 1024.0, ratio);
    std::fflush(stdout);
  }
  return status;
}
