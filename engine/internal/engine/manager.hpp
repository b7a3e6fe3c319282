#pragma once
// The zone manager: one Zone per configured zone id, each wrapping one player, all sharing one
// zone router over one audio backend. The control runtime builds it once, brings it in line
// with every new configuration (Reconfigure), finds zones by id to command them and reads their
// states for reports. A monitor reads every zone's state every 100 ms while any zone is busy
// (loading, playing or paused), because reading a player's state is what releases a song that
// has ended or failed. A zone at rest (stopped, or failed) changes only when it is commanded, so
// once every zone is at rest the monitor sleeps until a command or a new set of zones, and an
// idle engine costs no periodic wake-up here.
//
// Lock order: manager mu → zone mu → player mu → router locks. Close ends the monitor before
// it takes mu for writing.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "audio/mixer/router.hpp"
#include "audio/output.hpp"
#include "base/channel.hpp"
#include "base/error.hpp"
#include "decoder/decoder.hpp"
#include "player/player.hpp"

namespace lirato::engine {

struct ZoneConfig {
  std::string ID;
  std::vector<std::string> Tracks;  // the engine always passes it empty
  std::vector<int> OutputChannels;  // 1-based, one or two; empty for the shared system output
};

// "el administrador de reproductores esta cerrado"
const Error& ErrClosed();

// A status that changes only when the zone is commanded: "STOPPED" or "ERROR".
bool AtRest(std::string_view status);

class Zone {
 public:
  // `activity`, when given, is notified after every command that may change the zone's status.
  explicit Zone(std::shared_ptr<player::Playback> p, std::shared_ptr<Waker> activity = nullptr)
      : p_(std::move(p)), activity_(std::move(activity)) {}

  // Returns once the load has started; the outcome shows later in GetState.
  Error PlayVerified(const std::string& address, const std::string& hash);
  Error Pause();
  Error Resume();
  Error Stop();
  Error SetVolume(double volume);
  // Still answers after the zone is closed.
  player::State GetState();

 private:
  friend class Manager;
  // Marks the zone closed and stops its player; the stop's error.
  Error closeAndStop();
  void commanded() const {
    if (activity_) activity_->notify();
  }

  std::mutex mu_;  // serialises every command to the player; guards closed_
  std::shared_ptr<player::Playback> p_;
  const std::shared_ptr<Waker> activity_;
  bool closed_ = false;
};

using Factory = std::function<std::shared_ptr<player::Playback>(const ZoneConfig&)>;

class Manager {
 public:
  ~Manager();
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  Error Reconfigure(const std::vector<ZoneConfig>& configs);
  std::vector<std::string> IDs();
  // The zone, or "zona desconocida: %q". (Inside this class `Zone` names this lookup; the zone
  // type is spelled engine::Zone here.)
  Result<std::shared_ptr<engine::Zone>> Zone(const std::string& id);
  // Stops the monitor, every zone and the router; runs once, later calls return the first result.
  Error Close();
  // Moves after every command to a zone and every Reconfigure that adds or drops zones. Zones
  // at rest change only then, so a watcher that found every zone at rest waits for it to move
  // rather than polling: take generation() before reading the states, then waitChange with it.
  Waker& Activity() { return *activity_; }

 private:
  friend Result<std::shared_ptr<Manager>> newManager(const std::vector<ZoneConfig>& configs,
                                                     std::shared_ptr<audio::mixer::Router> router, Factory factory);
  Manager(std::shared_ptr<audio::mixer::Router> router, Factory factory);
  void monitor(std::stop_token stop);

  std::shared_mutex mu_;  // guards closed_, zones_ and ids_
  bool closed_ = false;
  Factory factory_;
  std::shared_ptr<audio::mixer::Router> router_;
  std::map<std::string, std::shared_ptr<engine::Zone>> zones_;
  std::vector<std::string> ids_;                                       // configuration order
  const std::shared_ptr<Waker> activity_ = std::make_shared<Waker>();  // shared with every zone

  std::jthread monitor_;  // its stop token is the stop signal; joining it is the done signal
  std::once_flag once_;
  Error closeErr_;
};

// The common constructor: checks the ids, configures the router, makes the zones, starts the
// monitor.
Result<std::shared_ptr<Manager>> newManager(const std::vector<ZoneConfig>& configs,
                                            std::shared_ptr<audio::mixer::Router> router, Factory factory);

// A manager with no zones whose zones play verified songs from `settings` on the router over
// `output`: stereo players, or players that down-mix every song to mono.
Result<std::shared_ptr<Manager>> NewRemoteWithOutput(std::shared_ptr<audio::Output> output, decoder::HTTPS settings);
Result<std::shared_ptr<Manager>> NewRemoteMonoWithOutput(std::shared_ptr<audio::Output> output,
                                                         decoder::HTTPS settings);

}  // namespace lirato::engine
