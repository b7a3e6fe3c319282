/*
 * Runs the management-server simulator and the engine as real child processes for end-to-end
 * tests, and provides helpers that build tone songs and measure tones in recorded audio.
 * SimulatorProcess writes the venue with fixture paths made absolute, starts the devserver and
 * reads its one-line JSON ready message for the server address, admin URL, CA file, token and
 * device id. Its admin calls all go through one shared HTTP client. EngineMachine gives the engine
 * a private data folder and home, plus an environment that sends SDL's output to a disk file and
 * points the engine at the simulator's CA. Call configure before start so the engine has settings.
 * toneShare then reads the raw audio SDL wrote.
 */
#include "support/simulator.hpp"

#include <signal.h>

#include <cmath>
#include <stdexcept>
#include <thread>

#include "base/context.hpp"
#include "transport/http.hpp"

namespace lirato::testing {

using namespace std::chrono_literals;

// The folder comes from the LIRATO_FIXTURES_DIR macro, so it is fixed when the tests are compiled.
std::filesystem::path fixturesDir() { return LIRATO_FIXTURES_DIR; }

// The predicate is tested before the deadline, so it runs at least once even with a zero timeout.
// A true result returns at once. The total wait can overrun `timeout` by up to one 20 ms sleep
// plus one predicate call.
bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (pred()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
}

// sox synthesizes a 16-bit, 44.1 kHz, two-channel WAV with one sine generator per channel, 6 dB
// down and without dither. lame then encodes it as constant 128 kbit/s in plain stereo mode (`-m
// s`), so the two channels stay separate.
std::filesystem::path makeToneSong(const std::filesystem::path& dir, const std::string& name, int left, int right,
                                   int seconds) {
  const auto wav = dir / (name + ".wav"), mp3 = dir / (name + ".mp3");
  ChildOptions sox;
  sox.args = {"-q",         "-R",   "-D",   "-n",   "-r",   "44100", "-c",          "2",  "-b",
              "16",         wav.string(), "synth", std::to_string(seconds), "sine", std::to_string(left), "sine",
              std::to_string(right), "gain", "-6"};
  // A non-zero exit aborts with the tool's stderr. A WAV that was already written stays in `dir`.
  if (auto r = runChild("/usr/bin/sox", sox); r.exitCode != 0) throw std::runtime_error("sox: " + r.err);
  ChildOptions lame;
  lame.args = {"--quiet", "--cbr", "-b", "128", "--noreplaygain", "-m", "s", wav.string(), mp3.string()};
  if (auto r = runChild("/usr/bin/lame", lame); r.exitCode != 0) throw std::runtime_error("lame: " + r.err);
  // The intermediate WAV is removed only after both tools succeeded; only the MP3 is returned.
  std::filesystem::remove(wav);
  return mp3;
}

SimulatorProcess::SimulatorProcess(const std::filesystem::path& dir, const nlohmann::json& venue,
                                   std::vector<std::string> extraArgs) {
  // The venue is copied because its song paths are rewritten before it is written to disk.
  nlohmann::json v = venue;
  for (auto& zone : v["zones"]) {
    // nlohmann's non-const operator[] inserts null for a missing key, so a zone without "playlist"
    // is written with "playlist": null and skipped here.
    if (!zone["playlist"].is_object()) continue;
    for (auto& song : zone["playlist"]["songs"]) {
      // Each song's "file" must be a JSON string, or get<std::string>() throws. Joining with
      // fixturesDir() makes a relative name absolute, while an absolute name replaces the fixtures
      // folder under path-join rules.
      song["file"] = (fixturesDir() / song["file"].get<std::string>()).string();
    }
  }
  std::filesystem::create_directories(dir);
  writeFile(dir / "venue.json", v.dump(2));
  ChildOptions opts;
  // The simulator keeps its state in `dir`/simulator, next to the venue file.
  opts.args = {"--venue", (dir / "venue.json").string(), "--state", (dir / "simulator").string()};
  // Extra arguments go last, after --venue and --state.
  opts.args.insert(opts.args.end(), extraArgs.begin(), extraArgs.end());
  opts.closeStdin = false;
  child_ = std::make_unique<Child>(binPath("lirato-devserver"), opts);
  // The first stdout line must be the ready JSON. An empty optional, after 60 s or end of output,
  // means no start.
  auto line = child_->readLine(60s);
  if (!line) throw std::runtime_error("the simulator did not start: " + child_->errText());
  // parse throws on malformed JSON and at() throws on a missing key, so an unexpected ready line
  // fails the constructor rather than leaving fields empty.
  const auto ready = nlohmann::json::parse(*line);
  server = ready.at("server");
  adminURL = ready.at("admin");
  caFile = ready.at("ca_file");
  token = ready.at("token");
  deviceID = ready.at("device_id");
}

SimulatorProcess::~SimulatorProcess() {
  // SIGTERM first, then a wait of up to 30 s for the simulator to exit.
  child_->signal(SIGTERM);
  child_->wait(30s);
}

nlohmann::json SimulatorProcess::admin(const std::string& method, const std::string& path,
                                       const nlohmann::json& body) const {
  // The static client is created once, on the first admin call of any instance, and reused
  // afterwards. value() throws if creation fails. Default Options add no extra trusted roots.
  static auto http = transport::Client::create(transport::Options{}).value();
  // A null body is sent as an empty string, but the JSON Content-Type header is always set.
  transport::Request req{method, adminURL + path, {{"Content-Type", "application/json"}},
                         body.is_null() ? "" : body.dump(), {}, {}};
  Context ctx;
  // The reply body is capped at 64 << 20 bytes, which is 64 MiB.
  auto reply = http->send(ctx, req, 64 << 20);
  if (!reply) throw std::runtime_error(reply.error().text());
  // Any status of 300 or above is an error, redirects included, because the client returns them
  // without following.
  if (reply->head.status >= 300) {
    throw std::runtime_error("admin " + method + " " + path + ": " + std::to_string(reply->head.status) + " " +
                             reply->body);
  }
  // An empty reply body gives a null JSON value. A non-empty body that is not JSON makes parse
  // throw.
  return reply->body.empty() ? nlohmann::json() : nlohmann::json::parse(reply->body);
}

std::string SimulatorProcess::command(const nlohmann::json& body) const {
  // at() throws if the reply has no "command_id" member.
  return admin("POST", "/admin/commands", body).at("command_id");
}

// Fetches the whole /admin/state on every call and picks out this command's results.
nlohmann::json SimulatorProcess::results(const std::string& commandID) const {
  const auto s = state();
  // An empty array, not null, when the state has no "results" or no entry for this id, so callers
  // can test size() the same way in both cases.
  if (!s.contains("results") || !s["results"].contains(commandID)) return nlohmann::json::array();
  return s["results"][commandID];
}

// Builds three zones: "salon" has three songs reusing two fixtures, "terraza" is a mono zone with
// one song, and "barra" has an empty song list. No zone names an output. Song files are plain
// fixture names that SimulatorProcess makes absolute.
nlohmann::json threeZoneVenue(int pollSeconds, int heartbeatSeconds) {
  const auto song = [](const char* id, const char* file) { return nlohmann::json{{"song_id", id}, {"file", file}}; };
  const auto zone = [](const char* id, const char* name, int volume, const char* mode, nlohmann::json playlist) {
    return nlohmann::json{{"zone_id", id}, {"name", name},     {"volume", volume},
                          {"channel_mode", mode}, {"output", nullptr}, {"playlist", playlist}};
  };
  return {{"device_id", "dev-e2e"},
          {"token", "tok-e2e-5c1f9a77d3"},
          {"profile", "shared_stereo_mp3"},
          {"heartbeat_interval_seconds", heartbeatSeconds},
          {"poll_interval_seconds", pollSeconds},
          {"media_lifetime_seconds", 600},
          {"websocket", false},
          {"zones",
           {zone("salon", "Salón", 100, "stereo",
                 {{"playlist_id", "pl-salon"},
                  {"name", "Tarde"},
                  {"songs", {song("s1", "stereo-44100.mp3"), song("s2", "mono-44100.mp3"),
                             song("s3", "stereo-44100.mp3")}}}),
            zone("terraza", "Terraza", 60, "mono",
                 {{"playlist_id", "pl-terraza"}, {"name", "Exterior"}, {"songs", {song("m1", "mono-44100.mp3")}}}),
            zone("barra", "Barra", 40, "stereo", {{"playlist_id", "pl-vacia"}, {"name", "Vacia"}, {"songs", nlohmann::json::array()}})}}};
}

// Only `home` is created here, and that also creates `dir`. ProgramData and the audio file are
// left for the engine to create.
EngineMachine::EngineMachine(const std::filesystem::path& dir)
    : root(dir), programData(dir / "ProgramData"), home(dir / "home"), audioFile(dir / "audio.raw") {
  std::filesystem::create_directories(home);
}

// SDL's "disk" audio driver writes what the engine plays into audioFile, which toneShare can then
// analyse.
std::map<std::string, std::optional<std::string>> EngineMachine::env(const SimulatorProcess* sim) const {
  std::map<std::string, std::optional<std::string>> e{{"ProgramData", programData.string()},
                                                     {"HOME", home.string()},
                                                     {"XDG_CONFIG_HOME", std::nullopt},
                                                     {"SDL_AUDIODRIVER", "disk"},
                                                     {"SDL_DISKAUDIOFILE", audioFile.string()},
                                                     {"SDL_DISKAUDIODELAY", std::nullopt}};
  // ENGINE_CA_FILE is added only when a simulator is given, so the engine can trust the
  // simulator's certificate.
  if (sim) e["ENGINE_CA_FILE"] = sim->caFile;
  return e;
}

void EngineMachine::configure(const SimulatorProcess& sim, const std::string& mode,
                              const nlohmann::json& settings) const {
  ChildOptions o;
  o.args = {"desktop-configure"};
  o.env = env(&sim);
  // The defaults select the "oto" backend, the simulator's server address, no ASIO driver and
  // zeros for sample rate, buffer size and channels.
  nlohmann::json s{{"backend", "oto"},  {"server", sim.server}, {"asio_driver", ""}, {"sample_rate", 0},
                   {"buffer_size", 0}, {"channels", 0},         {"mode", mode}};
  // update() replaces same-named top-level members and adds new ones. For example, {"backend":
  // "asio"} swaps out "oto" and leaves everything else.
  s.update(settings);
  // desktop-configure receives the settings and the simulator's token as one JSON document on
  // stdin.
  o.stdinText = nlohmann::json{{"settings", s}, {"token", sim.token}}.dump();
  // This always runs the built engine from the bin folder and ignores `program`.
  auto r = runChild(binPath("engine"), o);
  if (r.exitCode != 0) throw std::runtime_error("desktop-configure failed: " + r.err);
}

std::unique_ptr<Child> EngineMachine::start(const SimulatorProcess& sim, bool desktop,
                                            std::map<std::string, std::optional<std::string>> extraEnv) const {
  ChildOptions o;
  // `run --desktop` keeps stdin open, while plain `run` gets its stdin closed.
  o.args = desktop ? std::vector<std::string>{"run", "--desktop"} : std::vector<std::string>{"run"};
  o.env = env(&sim);
  // extraEnv is applied after the defaults, so it overrides any variable of the same name.
  for (auto& [k, v] : extraEnv) o.env[k] = v;
  o.closeStdin = !desktop;
  return std::make_unique<Child>(program.empty() ? binPath("engine") : program, o);
}

// Each frame is 4 bytes, two little-endian int16 samples with left first. `channel` must be 0 or
// 1. Trailing frames that do not fill a whole block are ignored, and input shorter than one block
// yields 0.
double toneShare(const std::string& pcm, int channel, double freq, int rate) {
  // Goertzel over short blocks: songs start, pause and change, so the tone is only coherent
  // within a block; the shares of all blocks are summed by their power.
  constexpr std::size_t kBlock = 4410;
  // At 44100 Hz a block of 4410 frames lasts 0.1 s. A tone that is a multiple of 10 Hz therefore
  // fills a whole number of cycles per block; 1000 Hz, for example, fills exactly 100.
  const std::size_t frames = pcm.size() / 4;
  const double k = 2.0 * std::cos(2.0 * M_PI * freq / rate);
  double tone = 0, total = 0;
  for (std::size_t start = 0; start + kBlock <= frames; start += kBlock) {
    double s1 = 0, s2 = 0, energy = 0;
    for (std::size_t i = start; i < start + kBlock; ++i) {
      // Byte offset of the sample: frame i starts at i*4, and the right channel sits 2 bytes
      // further in.
      const auto at = i * 4 + static_cast<std::size_t>(channel) * 2;
      const auto lo = static_cast<unsigned char>(pcm[at]);
      const auto hi = static_cast<unsigned char>(pcm[at + 1]);
      // Bytes are assembled little-endian and then reinterpreted as signed. For example, 0xFF,0xFF
      // gives 0xFFFF, which is -1.
      const double x = static_cast<std::int16_t>(static_cast<std::uint16_t>(lo | hi << 8));
      const double s0 = x + k * s1 - s2;
      s2 = s1;
      s1 = s0;
      energy += x * x;
    }
    // A pure tone's Goertzel power is its energy times half the block length.
    tone += (s1 * s1 + s2 * s2 - k * s1 * s2) / (static_cast<double>(kBlock) / 2.0);
    total += energy;
  }
  // Pure silence returns 0 instead of dividing by zero.
  return total == 0 ? 0 : tone / total;
}

}  // namespace lirato::testing
