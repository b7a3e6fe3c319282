#pragma once
// The engine's control plane for the life of one process: the session with the server, the
// command journal, the zone manager, the background tasks and the synchronisation loop that
// brings configuration and commands from the server to the zones and results back.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>

#include "audio/output.hpp"
#include "base/channel.hpp"
#include "base/context.hpp"
#include "base/error.hpp"
#include "control/client.hpp"
#include "control/desktop.hpp"
#include "control/journal.hpp"
#include "control/records.hpp"

namespace lirato::engine {
class Manager;
}

namespace lirato::control {

// Receives every desktop event; absent outside desktop mode.
using Observer = std::function<void(const DesktopEvent&)>;
using DesktopQueue = Channel<DesktopRequest>;

// Runs the control plane until `ctx` ends (no error: an orderly stop) or a final error.
lirato::Error RunProfileDesktop(const Context& ctx, std::string_view server, std::string_view token,
                                std::string_view version, const std::filesystem::path& stateDir,
                                std::string_view profile, std::shared_ptr<audio::Output> output, Observer observer,
                                DesktopQueue* requests);

// Sends a "connection" event with the outcome of an attempt on `channel` ("session", "sync" or
// "heartbeat"); nothing without an observer.
void notifyConnection(const Observer& observer, std::string_view channel, const lirato::Error& err);

// The wait before retry number `attempt` (0 for the first) after `err`: 1, 2, 4, 8, 16, then
// 30 seconds, plus up to 20 % drawn from `uniform` (a number in [0, 1)); a longer Retry-After
// from the server wins.
std::chrono::milliseconds delay(int attempt, const lirato::Error& err, const std::function<double()>& uniform);

// Payload of an error that ends the engine before it runs: what kind of thing is wrong, so the
// app can tell a start that will keep failing the same way from a crash. Codes: "configuration",
// "state", "server_refused", "journal", "output", "asio_driver".
struct StartupFailure {
  std::string Code;
};
// `err`, unchanged in its text, marked as a start-up failure of kind `code`.
lirato::Error startupFailure(std::string code, lirato::Error err);

// The wait before journal retry number `attempt` (0 for the first) while the journal cannot
// be written: 2 seconds, doubling up to a minute.
std::chrono::milliseconds journalRetryDelay(int attempt);

// A play, next or previous whose song is still loading.
// The failure code of a zone's playback error: audio_download_failed, or output_failed for the
// desktop when the zone's output itself failed.
std::string_view playbackFailureCode(const lirato::Error& err, bool forDesktop);

struct pendingPlayback {
  std::string desktopRequestID;  // empty for a server command
  Command command;
  Song song;
  bool renewed = false;            // restarted once after an HTTP 403
  std::optional<Failure> failure;  // set when the configuration changed under the load
};

class Runtime {
 public:
  Runtime(Client* client, Journal* journal, std::string deviceID, bool sharedStereo, Observer observer,
          std::shared_ptr<engine::Manager> audio, std::shared_ptr<audio::Output> output = nullptr);

  lirato::Error cycle(const Context& ctx);

  // Configuration apply.
  lirato::Error apply(const Config& cfg);
  // `apply`, and a refusal recorded for reports (logged once per revision and message).
  lirato::Error applyFetched(const Config& cfg);
  // Commands.
  Result execute(const Command& cmd);
  lirato::Error supersede(const Command& cmd);
  // `desktopOnly`: only the loads that carry a desktop request (a cycle without configuration).
  lirato::Error finishPending(const Context& ctx, bool applied, bool desktopOnly = false);
  // Reports. `forDesktop`: a zone whose output failed carries the desktop's own code for it.
  Report report(bool forDesktop = false);
  // Desktop requests.
  void executeDesktop(const DesktopRequest& req);
  DesktopEvent desktopSnapshot();

  bool hasObserver() const { return static_cast<bool>(observer_); }
  void send(const DesktopEvent& ev) const {
    if (observer_) observer_(ev);
  }
  // One look of the zone watcher: every zone's status against the one it saw last.
  struct ZoneLook {
    bool changed = false;  // a status differs, a zone is new, or a pending load is over
    bool busy = false;     // a zone can still change without a command (see engine::AtRest)
  };
  ZoneLook watchZones();

  // The journal could not be written (`err` holds a PersistenceError): server commands and
  // desktop playback wait until it can be; the first failure is logged and told to the app.
  void journalFailed(const lirato::Error& err);
  // A write went through again: commands flow, and that is logged and told once.
  void journalResumed();
  bool journalBlocked() const { return journalBlocked_.has_value(); }

  // The server's configuration is past the reply cap (`err` holds a ConfigTooLarge): logged and
  // told to the app once, until a configuration fits again (then that is told once).
  void configTooLarge(const lirato::Error& err);
  void configFits();

 private:
  Result executeAudio(const Command& cmd, const Zone& zone);
  lirato::Error applyAudio(const Config& cfg, const std::map<std::string, std::int64_t>& localVolumes);
  lirato::Error completePending(const std::string& commandID, const pendingPlayback& load, const Result& result);
  void audioReport(ZoneState& state, const Zone& zone, bool forDesktop);
  Result setDesktopVolume(const DesktopRequest& req);
  void desktopResult(const std::string& requestID, const Result& result);
  // The desktop volumes that still hold under `cfg`: all of them within one revision; across
  // revisions those of the zones whose configured volume `cfg` leaves as it was.
  std::map<std::string, std::int64_t> localVolumesUnder(const Config& cfg) const;

  // Fixed before the tasks start.
  Observer observer_;
  std::map<std::string, Result> desktopResults_;  // only the synchronisation loop touches it
  // Also the synchronisation loop's alone: why the journal cannot be written, while it cannot;
  // and the results of commands that ran but whose result entry failed, written once it can.
  std::optional<std::string> journalBlocked_;
  bool configTooLarge_ = false;  // the last configuration fetched was past the cap
  std::map<std::string, Result> unrecorded_;
  const bool sharedStereo_;
  Client* const client_;
  Journal* const journal_;
  const std::string deviceID_;

  std::mutex mu_;  // guards everything below, and every reading of zone states for reports
  // Volumes set from the desktop app, by zone. One lasts until a configuration revision changes
  // that zone's configured volume: a revision made for another zone, or for this zone's playlist,
  // must not undo what someone in the venue just set.
  std::map<std::string, std::int64_t> localVolumes_;
  Config config_;
  std::optional<ConfigError> configError_;
  std::int64_t sequence_ = 0;
  std::shared_ptr<engine::Manager> audio_;  // absent for "configuration_only"
  std::shared_ptr<audio::Output> output_;   // what audio_ plays on (asked for its buffer fallback)
  std::map<std::string, std::size_t> selected_;
  std::map<std::string, pendingPlayback> pending_;
  std::map<std::string, std::string> lastStatus_;  // the zone watcher's memory
  std::set<std::string> loadsAnnounced_;           // pending loads the watcher has seen finish
};

}  // namespace lirato::control
