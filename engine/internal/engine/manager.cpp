#include "engine/manager.hpp"

#include <chrono>
#include <condition_variable>
#include <set>

#include "base/format.hpp"

namespace lirato::engine {

const Error& ErrClosed() {
  static const Error e("el administrador de reproductores esta cerrado");
  return e;
}

namespace {

constexpr auto kMonitorTick = std::chrono::milliseconds(100);

std::string trimmed(const std::string& s) {
  const char* ws = " \t\r\n\v\f";
  const std::size_t a = s.find_first_not_of(ws);
  if (a == std::string::npos) return {};
  return s.substr(a, s.find_last_not_of(ws) - a + 1);
}

// The first blank or repeated id, if any.
const std::string* badID(const std::vector<ZoneConfig>& configs) {
  std::set<std::string> seen;
  for (const ZoneConfig& c : configs) {
    if (trimmed(c.ID).empty() || !seen.insert(c.ID).second) return &c.ID;
  }
  return nullptr;
}

Result<std::vector<audio::mixer::Route>> routesOf(const std::vector<ZoneConfig>& configs) {
  std::vector<audio::mixer::Route> routes;
  std::size_t without = 0;
  for (const ZoneConfig& c : configs) {
    if (c.OutputChannels.empty()) {
      ++without;
    } else {
      routes.push_back({c.ID, c.OutputChannels});
    }
  }
  if (!routes.empty() && without > 0) {
    return fail(Error("todas las zonas deben configurar canales de salida o ninguna"));
  }
  return routes;
}

}  // namespace

// --- Zone ---

bool AtRest(std::string_view status) { return status == player::kStopped || status == player::kError; }

// Each command tells the watchers after the player has acted, so one that read the states just
// before still sees the activity move and looks again.

Error Zone::PlayVerified(const std::string& address, const std::string& hash) {
  std::lock_guard lock(mu_);
  if (closed_) return ErrClosed();
  auto* verified = dynamic_cast<player::VerifiedPlayback*>(p_.get());
  if (!verified) return Error("reproductor sin verificacion de contenido");
  Error err = verified->PlayVerified(address, hash);
  commanded();
  return err;
}

Error Zone::Pause() {
  std::lock_guard lock(mu_);
  if (closed_) return ErrClosed();
  Error err = p_->Pause();
  commanded();
  return err;
}

Error Zone::Resume() {
  std::lock_guard lock(mu_);
  if (closed_) return ErrClosed();
  Error err = p_->Resume();
  commanded();
  return err;
}

Error Zone::Stop() {
  std::lock_guard lock(mu_);
  if (closed_) return ErrClosed();
  Error err = p_->Stop();
  commanded();
  return err;
}

Error Zone::SetVolume(double volume) {
  std::lock_guard lock(mu_);
  if (closed_) return ErrClosed();
  return p_->SetVolume(volume);
}

player::State Zone::GetState() {
  std::lock_guard lock(mu_);
  return p_->GetState();
}

Error Zone::closeAndStop() {
  std::lock_guard lock(mu_);
  closed_ = true;
  Error err = p_->Stop();
  commanded();
  return err;
}

// --- Manager ---

Manager::Manager(std::shared_ptr<audio::mixer::Router> router, Factory factory)
    : factory_(std::move(factory)), router_(std::move(router)) {}

Manager::~Manager() { (void)Close(); }

void Manager::monitor(std::stop_token stop) {
  std::mutex mu;  // only for the condition variable's protocol
  std::condition_variable_any cv;
  // While a zone is busy: a fixed-rate ticker, where the time a pass takes does not stretch the
  // period and ticks missed while a pass was slow are skipped rather than run back to back.
  // Once every zone is at rest nothing can change until a command or a Reconfigure moves the
  // activity, so the monitor sleeps until then and reads every zone at once when it moves.
  auto next = std::chrono::steady_clock::now();
  while (!stop.stop_requested()) {
    const std::uint64_t seen = activity_->generation();
    bool busy = false;
    {
      std::shared_lock lock(mu_);
      for (auto& [id, zone] : zones_) {
        if (!AtRest(zone->GetState().Status)) busy = true;
      }
    }
    if (!busy) {
      if (!activity_->waitChange(stop, seen)) return;
      next = std::chrono::steady_clock::now();
      continue;
    }
    next += kMonitorTick;
    const auto now = std::chrono::steady_clock::now();
    if (next < now) next = now;
    std::unique_lock lock(mu);
    if (cv.wait_until(lock, stop, next, [] { return false; }) || stop.stop_requested()) return;
  }
}

Result<std::shared_ptr<Manager>> newManager(const std::vector<ZoneConfig>& configs,
                                            std::shared_ptr<audio::mixer::Router> router, Factory factory) {
  if (const std::string* id = badID(configs)) {
    return fail(errorf("identificador de zona vacio o duplicado: %q", *id));
  }
  auto routes = routesOf(configs);
  if (!routes) return fail(routes.error());
  if (Error err = router->Configure(*routes)) return fail(err);

  std::shared_ptr<Manager> m(new Manager(std::move(router), std::move(factory)));
  for (const ZoneConfig& c : configs) {
    m->ids_.push_back(c.ID);
    ZoneConfig copy = c;
    m->zones_[c.ID] = std::make_shared<engine::Zone>(m->factory_(copy), m->activity_);
  }
  m->monitor_ = std::jthread([raw = m.get()](std::stop_token stop) { raw->monitor(std::move(stop)); });
  return m;
}

Error Manager::Reconfigure(const std::vector<ZoneConfig>& configs) {
  std::unique_lock lock(mu_);
  if (closed_) return ErrClosed();
  if (badID(configs)) return Error("zona invalida");
  auto routes = routesOf(configs);
  if (!routes) return routes.error();
  if (Error err = router_->Configure(*routes)) return err;

  std::set<std::string> wanted;
  for (const ZoneConfig& c : configs) wanted.insert(c.ID);
  for (auto it = zones_.begin(); it != zones_.end();) {
    if (wanted.count(it->first) == 0) {
      (void)it->second->closeAndStop();  // a zone that goes away stops; its stop error is of no use
      it = zones_.erase(it);
    } else {
      ++it;
    }
  }
  ids_.clear();
  bool added = false;
  for (const ZoneConfig& c : configs) {
    ids_.push_back(c.ID);
    if (zones_.count(c.ID) == 0) {
      ZoneConfig copy = c;
      zones_[c.ID] = std::make_shared<engine::Zone>(factory_(copy), activity_);
      added = true;
    }
  }
  lock.unlock();
  // New zones are news to the watchers even at rest (a dropped zone's stop already told them);
  // the same zones applied again at every poll are not.
  if (added) activity_->notify();
  return {};
}

std::vector<std::string> Manager::IDs() {
  std::shared_lock lock(mu_);
  return ids_;
}

Result<std::shared_ptr<engine::Zone>> Manager::Zone(const std::string& id) {
  std::shared_lock lock(mu_);
  auto it = zones_.find(id);
  if (it == zones_.end()) return fail(errorf("zona desconocida: %q", id));
  return it->second;
}

Error Manager::Close() {
  std::call_once(once_, [this] {
    // The monitor ends before the zones stop, so it never reads a zone being torn down.
    if (monitor_.joinable()) {
      monitor_.request_stop();
      monitor_.join();
    }
    std::unique_lock lock(mu_);
    closed_ = true;
    std::vector<Error> errs;
    for (const std::string& id : ids_) {
      auto it = zones_.find(id);
      if (it == zones_.end()) continue;
      if (Error err = it->second->closeAndStop()) errs.push_back(errorf("zona %s: %w", id, err));
    }
    if (router_) errs.push_back(router_->Close());
    closeErr_ = errors::join(std::move(errs));
  });
  return closeErr_;
}

Result<std::shared_ptr<Manager>> NewRemoteWithOutput(std::shared_ptr<audio::Output> output, decoder::HTTPS settings) {
  auto router = audio::mixer::New(std::move(output));
  Factory factory = [router, settings](const ZoneConfig& c) -> std::shared_ptr<player::Playback> {
    return player::NewRemote(router->OutputForZone(c.ID), settings, false);
  };
  return newManager({}, router, std::move(factory));
}

Result<std::shared_ptr<Manager>> NewRemoteMonoWithOutput(std::shared_ptr<audio::Output> output,
                                                         decoder::HTTPS settings) {
  auto router = audio::mixer::New(std::move(output));
  Factory factory = [router, settings](const ZoneConfig& c) -> std::shared_ptr<player::Playback> {
    return player::NewRemote(router->OutputForZone(c.ID), settings, true);
  };
  return newManager({}, router, std::move(factory));
}

}  // namespace lirato::engine
