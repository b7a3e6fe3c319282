#include "controllers/zone_resume.hpp"

#include <QPointer>
#include <algorithm>

namespace lirato::desktop {
namespace {

const QString kPlaying = QStringLiteral("playing");
const QString kPaused = QStringLiteral("paused");

const ZoneStatus* reported(const QList<ZoneStatus>& zones, const QString& id) {
  for (const auto& z : zones) {
    if (z.zoneId == id) return &z;
  }
  return nullptr;
}

}  // namespace

ZoneResume::ZoneResume(EngineController* controller, std::shared_ptr<UnattendedStore> store, bool enabled,
                       QObject* parent)
    : QObject(parent), controller_(controller), store_(std::move(store)), enabled_(enabled) {
  if (enabled_) zones_ = store_->readZones();
  connect(controller_, &EngineController::engineStarting, this, &ZoneResume::onStarted);
  connect(controller_, &EngineController::engineExited, this, &ZoneResume::onExited);
  connect(controller_, &EngineController::syncReported, this, [this](bool connected) {
    if (phase_ == Phase::waiting && connected) synced_ = true;
  });
  connect(controller_, &EngineController::statusReceived, this, &ZoneResume::onStatus);
}

void ZoneResume::setEnabled(bool enabled) {
  if (enabled_ == enabled) return;
  enabled_ = enabled;
  if (enabled_) {
    observe();
    return;
  }
  abort();
  zones_.clear();
  save();
}

void ZoneResume::onStarted() {
  if (!enabled_) return;
  abort();
  for (const auto& z : zones_) held_.insert(z.zoneId);
  if (!held_.isEmpty()) phase_ = Phase::waiting;
}

void ZoneResume::onExited() {
  // Started again already (an automatic restart answers the same end): that start holds the zones.
  if (controller_->running()) return;
  // What was not resumed yet stays remembered for the next start.
  abort();
}

void ZoneResume::abort() {
  ++generation_;
  phase_ = Phase::idle;
  synced_ = false;
  sending_.clear();
  settling_.clear();
  held_.clear();
  queue_.clear();
  disconnect(wait_);
  wait_ = {};
}

void ZoneResume::onStatus() {
  if (!enabled_) return;
  // The engine writes its events in order: a status after a resume's final answer shows the
  // zone as that resume left it.
  for (const auto& id : std::as_const(settling_)) held_.remove(id);
  settling_.clear();
  if (phase_ == Phase::waiting && synced_ && !controller_->zones().isEmpty()) begin();
  observe();
}

void ZoneResume::begin() {
  phase_ = Phase::resuming;
  // In the engine's zone order; a remembered zone the engine no longer has is forgotten.
  for (const auto& z : controller_->zones()) {
    for (const auto& r : zones_) {
      if (r.zoneId == z.zoneId && held_.contains(r.zoneId)) queue_.append(r);
    }
  }
  QSet<QString> queued;
  for (const auto& r : queue_) queued.insert(r.zoneId);
  held_ = queued;
  next();
}

bool ZoneResume::outputLost(const QString& zoneId) const {
  const ZoneStatus* now = reported(controller_->zones(), zoneId);
  return now && now->outputFailure().has_value();
}

bool ZoneResume::canSend(const RememberedZone& zone) const {
  return controller_->running() && controller_->fresh() && controller_->supportsPlayback(QStringLiteral("play")) &&
         (zone.state != kPaused || controller_->supportsPlayback(QStringLiteral("pause")));
}

void ZoneResume::next() {
  disconnect(wait_);
  wait_ = {};
  if (phase_ != Phase::resuming) return;
  if (!controller_->configError().isEmpty()) {
    // A rejected configuration plays nothing; the zones stay as remembered for the next start.
    abort();
    return;
  }
  bool blocked = false;
  const QList<RememberedZone> waiting = queue_;
  for (const RememberedZone& zone : waiting) {
    if (sending_.contains(zone.zoneId)) continue;
    const ZoneStatus* now = reported(controller_->zones(), zone.zoneId);
    if (!now || now->state != QLatin1String("stopped")) {
      // Gone, or doing what the server has told it since: its report is what counts now.
      finish(zone.zoneId, true);
      continue;
    }
    if (now->playlistId.value_or(QString()) != zone.playlistId || !now->songs.contains(zone.songId)) {
      finish(zone.zoneId, false);
      continue;
    }
    if (!canSend(zone)) {
      blocked = true;  // a stale status: try again at the next change
      continue;
    }
    send(zone);
  }
  // Blocked only by a stale report: the connection area tells when the reports are fresh again.
  if (blocked) wait_ = connect(controller_, &EngineController::connectionChanged, this, &ZoneResume::next);
  if (!queue_.isEmpty()) return;
  phase_ = Phase::idle;  // what is still held waits for the next status (settling)
  observe();
}

void ZoneResume::send(const RememberedZone& zone) {
  sending_.insert(zone.zoneId);
  const quint64 generation = generation_;
  controller_->logActivity(QStringLiteral("Reanudando zona %1 tras un reinicio").arg(zone.name));
  // Every zone is asked at once (the engine loads them side by side); a paused one is paused
  // once its song plays. Continuations run on the controller, which outlives this object.
  QPointer<ZoneResume> self(this);
  controller_->playbackAlongside(zone.zoneId, QStringLiteral("play"), zone.songId)
      .then(controller_,
            [self, generation, zone](bool played) -> QFuture<bool> {
              if (!self || generation != self->generation_ || !played || zone.state != kPaused) return ready(played);
              return self->controller_->playbackAlongside(zone.zoneId, QStringLiteral("pause"));
            })
      .unwrap()
      .then(controller_, [self, generation, zone](bool resumed) {
        if (!self || generation != self->generation_) return;
        self->sending_.remove(zone.zoneId);
        // The engine ended before it answered: not a refusal. The zone stays remembered.
        if (!self->controller_->running()) return;
        if (resumed) {
          self->settling_.insert(zone.zoneId);
          self->queue_.removeIf([&](const RememberedZone& z) { return z.zoneId == zone.zoneId; });
        } else if (self->outputDown() || self->outputLost(zone.zoneId)) {
          // Refused for want of an output, not because of the song: it stays remembered, and held
          // against this engine's reports, for the start that finds the output back.
          self->queue_.removeIf([&](const RememberedZone& z) { return z.zoneId == zone.zoneId; });
        } else {
          self->finish(zone.zoneId, false);
        }
        self->next();
      });
}

void ZoneResume::finish(const QString& zoneId, bool keep) {
  queue_.removeIf([&](const RememberedZone& z) { return z.zoneId == zoneId; });
  held_.remove(zoneId);
  // A resume the engine refused, or a song no longer in the playlist, is not tried again.
  if (!keep) {
    const auto before = zones_.size();
    zones_.removeIf([&](const RememberedZone& z) { return z.zoneId == zoneId; });
    if (zones_.size() != before) save();
  }
  observe();
}

void ZoneResume::observe() {
  if (!enabled_) return;
  const auto& reportedZones = controller_->zones();
  if (reportedZones.isEmpty()) return;
  QList<RememberedZone> next;
  for (const auto& z : reportedZones) {
    const auto kept = std::find_if(zones_.begin(), zones_.end(), [&](const auto& r) { return r.zoneId == z.zoneId; });
    const bool settled = (z.state == kPlaying || z.state == kPaused) && z.songId && !z.songId->isEmpty();
    // A zone silenced by its output says nothing about what it should play once it is back.
    const bool silencedByOutput = z.state == QLatin1String("error") && (z.outputFailure() || outputDown());
    if (held_.contains(z.zoneId) || silencedByOutput ||
        (!settled && z.state != QLatin1String("stopped") && z.state != QLatin1String("error") &&
         z.state != QLatin1String("loading"))) {
      // Waiting for its resume, or passing through a state that says nothing new (recovering).
      if (kept != zones_.end()) next.append(*kept);
    } else if (settled) {
      next.append(RememberedZone{z.zoneId, z.name, z.state, z.playlistId.value_or(QString()), z.playlist, *z.songId});
    }
  }
  if (next == zones_) return;
  zones_ = next;
  save();
}

void ZoneResume::save() {
  if (Status written = store_->writeZones(zones_); !written) {
    controller_->logActivity(QStringLiteral("No se pudo guardar el estado de las zonas: %1").arg(written.error()));
  }
}

}  // namespace lirato::desktop
