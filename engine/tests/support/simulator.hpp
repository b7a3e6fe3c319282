#pragma once
// The management-server simulator and the engine as real processes, for end-to-end tests:
// a private machine (data folder and user home in a temporary folder), the engine configured
// through its desktop bridge, and the simulator's admin API.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

namespace lirato::testing {

// The committed MP3 fixtures (engine/tests/fixtures).
std::filesystem::path fixturesDir();

// A stereo MP3 (44.1 kHz, 128 kbit/s) of `seconds` with a `left` Hz tone on the left and a
// `right` Hz tone on the right, made with sox and lame into `dir`, for tests that need a song
// longer than the fixtures. Throws when a tool fails.
std::filesystem::path makeToneSong(const std::filesystem::path& dir, const std::string& name, int left, int right,
                                   int seconds);

// Waits until `pred` holds, looking every 20 ms; false when `timeout` passed first.
bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds timeout = std::chrono::seconds(30));

class SimulatorProcess {
 public:
  // Starts lirato-devserver on `venue` (written into `dir`); songs' "file" names are taken
  // relative to the fixtures folder. Throws when it does not start.
  SimulatorProcess(const std::filesystem::path& dir, const nlohmann::json& venue,
                   std::vector<std::string> extraArgs = {});
  ~SimulatorProcess();

  // One admin API call; the parsed reply (null for an empty body). Throws on transport errors.
  nlohmann::json admin(const std::string& method, const std::string& path,
                       const nlohmann::json& body = nullptr) const;
  nlohmann::json state() const { return admin("GET", "/admin/state"); }
  // Queues a command; returns its identifier.
  std::string command(const nlohmann::json& body) const;
  // The results the simulator received for `commandID` (empty when none).
  nlohmann::json results(const std::string& commandID) const;

  // The simulator's log since the last call (it logs every request; see Child::takeErr).
  std::string takeLog() { return child_->takeErr(); }

  std::string server, adminURL, caFile, token, deviceID;

 private:
  std::unique_ptr<Child> child_;
};

// A small venue: zones with playlists over the fixtures.
nlohmann::json threeZoneVenue(int pollSeconds = 1, int heartbeatSeconds = 1);

// The engine on a private machine.
class EngineMachine {
 public:
  explicit EngineMachine(const std::filesystem::path& dir);

  std::map<std::string, std::optional<std::string>> env(const SimulatorProcess* sim = nullptr) const;
  // desktop-configure with the simulator's address and token; throws when it fails. `settings`
  // replaces members of the default settings (the shared "oto" output), e.g. to pick "asio".
  void configure(const SimulatorProcess& sim, const std::string& mode = "stereo",
                 const nlohmann::json& settings = nlohmann::json::object()) const;
  // Starts `engine run` (or `run --desktop`) with SDL writing what it plays into `audioFile`.
  std::unique_ptr<Child> start(const SimulatorProcess& sim, bool desktop = false,
                               std::map<std::string, std::optional<std::string>> extraEnv = {}) const;

  std::filesystem::path root, programData, home, audioFile;
  std::filesystem::path program;  // the engine binary; the one built beside the tests by default
};

// Power of `freq` Hz in one channel of interleaved 16-bit stereo PCM (Goertzel), relative to
// the channel's total power: near 1 for a pure tone of that frequency, near 0 otherwise.
double toneShare(const std::string& pcm, int channel, double freq, int rate = 44100);

}  // namespace lirato::testing
