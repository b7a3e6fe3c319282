#include "views/state/engine_view_state.hpp"

#include <QPointer>
#include <algorithm>
#include <cmath>
#include <iterator>
#include <utility>

#include "integrations/engine_api/engine_api_catalog.hpp"
#include "models/engine_wording.hpp"
#include "models/output_failure.hpp"

namespace lirato::desktop {
namespace {

using Lifecycle = EngineLifecycle::State;

constexpr int kVolumeDebounceMs = 200;
// How long a playing zone's signal may be silence before the screens say it has none: a gap
// between songs or a quiet intro is shorter.
constexpr auto kSilenceNoticed = std::chrono::seconds(5);

// Map spots of up to four zones; from five on the zones share a grid over the plan.
constexpr QPointF kFirstSpots[] = {{0.3, 0.3}, {0.68, 0.3}, {0.32, 0.65}, {0.67, 0.64}};
// The plan's width over its height, and the part of each side the grid spans.
constexpr double kPlanAspect = 1672.0 / 941.0;
constexpr double kGridSpan = 0.92;

}  // namespace

EngineViewState::EngineViewState(EngineController* controller, QObject* parent)
    : AudioViewState(parent), controller_(controller) {
  placeholder_.name = QStringLiteral("Sin zona seleccionada");
  placeholder_.playlist = QStringLiteral("Sin playlist reportada");
  placeholder_.channelMode = QStringLiteral("No reportado");
  volumeTimer_.setSingleShot(true);
  volumeTimer_.setInterval(kVolumeDebounceMs);
  connect(&volumeTimer_, &QTimer::timeout, this, &EngineViewState::sendVolume);
  const auto follow = [this] {
    if (held_) {
      missed_ = true;
    } else {
      update();
    }
  };
  // Every area the records and the enablement rules read; a status that changes no zone still
  // moves the silence watch on.
  subscriptions_ = {connect(controller_, &EngineController::lifecycleChanged, this, follow),
                    connect(controller_, &EngineController::connectionChanged, this, follow),
                    connect(controller_, &EngineController::zonesChanged, this, follow),
                    connect(controller_, &EngineController::settingsChanged, this, follow),
                    connect(controller_, &EngineController::statusReceived, this, follow)};
  update();
}

EngineViewState::~EngineViewState() { dispose(); }

void EngineViewState::dispose() {
  if (disposed_) return;
  disposed_ = true;
  volumeTimer_.stop();
  for (const auto& c : std::as_const(subscriptions_)) disconnect(c);
}

void EngineViewState::setHeld(bool held) {
  if (held_ == held) return;
  held_ = held;
  if (!held_ && std::exchange(missed_, false)) update();
}

int EngineViewState::selectedIndex() const {
  if (!selectedZoneId_) return -1;
  for (qsizetype i = 0; i < zones_.size(); ++i) {
    if (zones_[i].id == *selectedZoneId_) return static_cast<int>(i);
  }
  return -1;
}

ZoneViewData EngineViewState::selected() const {
  int i = selectedIndex();
  return i < 0 ? placeholder_ : zones_[i];
}

QString EngineViewState::outputFailure() const {
  for (const auto& z : controller_->zones()) {
    // Shown after the card's own words for it and before its advice to restart.
    if (auto lost = z.outputFailure()) return outputFailureCause(*lost);
  }
  return {};
}

int EngineViewState::activeZones() const {
  int n = 0;
  for (const auto& zone : zones_) n += zone.active ? 1 : 0;
  return n;
}

QList<OutputViewData> EngineViewState::outputs() const {
  if (!controller_->configured()) return {};
  const EngineSettings& s = controller_->settings();
  OutputViewData out;
  if (s.backend == QLatin1String("asio")) {
    out.name = s.asioDriver;
    out.driver = s.asioDriver;
    out.kind = QStringLiteral("ASIO");
    out.sampleRate = s.sampleRate;
    out.bufferSize = s.bufferSize;
    out.bufferLabel =
        s.bufferSize == 0 ? kDriverBufferLabel : QString::number(s.bufferSize) + QStringLiteral(" frames");
  } else {
    out.name = QStringLiteral("Salida del sistema");
    out.driver = QStringLiteral("Audio del sistema (Oto)");
    out.kind = QStringLiteral("Oto");
  }
  out.mode = s.mode;  // the protocol carries no latency, so latencyMs stays unknown
  return {out};
}

bool EngineViewState::canPlayback(const QString& action) const {
  const bool waiting =
      controller_->playbackPending() && !(action == QLatin1String("stop") && !controller_->stopPending());
  return hasSelection() && controller_->lifecycle() == Lifecycle::Running && controller_->fresh() && !waiting &&
         controller_->configError().isEmpty() && controller_->capabilities().contains(action);
}

bool EngineViewState::canSetVolume() const {
  // A pending request does not disable the knob: the pipeline waits for it instead.
  return hasSelection() && controller_->lifecycle() == Lifecycle::Running && controller_->fresh() &&
         !controller_->busy() && controller_->configError().isEmpty() &&
         controller_->capabilities().contains(QStringLiteral("volume"));
}

bool EngineViewState::canToggleEngine() const {
  if (controller_->busy()) return false;
  switch (controller_->lifecycle()) {
    case Lifecycle::Stopped:
      return controller_->configured() && !controller_->dirty();
    case Lifecycle::Running:
    case Lifecycle::RestartWaiting:  // the engine counts as on: the toggle cancels the wait
      return true;
    default:
      return false;
  }
}

void EngineViewState::update() {
  const auto& reported = controller_->zones();
  const auto known = [&](const QString& id) {
    for (const auto& z : reported) {
      if (z.zoneId == id) return true;
    }
    return false;
  };
  // Values the user set for a configuration that has since changed, for a zone that is gone, or
  // while the engine is stopped, would be sent to the wrong target: drop them silently.
  pendingVolumes_.removeIf([&](const PendingVolume& p) {
    return !controller_->running() || p.revision != controller_->appliedConfigRevision() || !known(p.zoneId);
  });

  trackSilence();
  zones_.clear();
  for (qsizetype i = 0; i < reported.size(); ++i) zones_.append(mapZone(i, reported.size()));
  if (selectedIndex() < 0) {
    selectedZoneId_ = zones_.isEmpty() ? std::nullopt : std::optional<QString>(zones_.first().id);
  }
  zoneModel_.apply(zones_);
  firstZoneModel_.apply(zones_.first(std::min(zones_.size(), static_cast<qsizetype>(std::size(kFirstSpots)))));
  Shown now = shown();
  if (shown_ == now) return;
  shown_ = std::move(now);
  if (!disposed_) emit changed();
}

EngineViewState::Shown EngineViewState::shown() const {
  quint32 playable = 0;
  const auto operations = engineOperations();
  for (qsizetype i = 0; i < operations.size() && i < 32; ++i) {
    if (canPlayback(operations[i].wireName)) playable |= 1u << i;
  }
  return Shown{zones_,          selectedZoneId_, outputs(),         outputFailure(), playbackPending(),
               volumePending(), canSetVolume(),  canToggleEngine(), playable};
}

void EngineViewState::trackSilence() {
  const auto at = controller_->lastStatusAt();
  if (!controller_->running() || !at) {
    silentSince_.clear();
    levelReported_ = false;
    return;
  }
  for (const auto& z : controller_->zones()) levelReported_ = levelReported_ || z.levelDbfs.has_value();
  if (!levelReported_) return;
  QHash<QString, std::chrono::system_clock::time_point> next;
  for (const auto& z : controller_->zones()) {
    // Dither and hiss below the threshold are silence too.
    if (z.state != QLatin1String("playing") || (z.levelDbfs && *z.levelDbfs >= kSilenceDbfs)) continue;
    next.insert(z.zoneId, silentSince_.value(z.zoneId, *at));
  }
  silentSince_ = std::move(next);
}

ZoneViewData EngineViewState::mapZone(qsizetype i, qsizetype n) const {
  const ZoneStatus& z = controller_->zones()[i];
  ZoneViewData v;
  v.id = z.zoneId;
  v.name = z.name;
  if (n <= 4) {
    v.position = kFirstSpots[i];
    v.spot = QSizeF(0.3, 0.3);
  } else {
    // A grid over the whole plan, as near to square cells as the plan's shape allows, so that no
    // marker covers another however many zones the venue has.
    const auto columns = static_cast<qsizetype>(std::ceil(std::sqrt(static_cast<double>(n) * kPlanAspect)));
    const qsizetype rows = (n + columns - 1) / columns;
    const double cellWidth = kGridSpan / static_cast<double>(columns);
    const double cellHeight = kGridSpan / static_cast<double>(rows);
    const double margin = (1.0 - kGridSpan) / 2;
    v.position = QPointF(margin + (static_cast<double>(i % columns) + 0.5) * cellWidth,
                         margin + (static_cast<double>(i / columns) + 0.5) * cellHeight);
    v.spot = QSizeF(cellWidth, cellHeight);
  }

  v.volume = z.volume;
  bool pending = false;
  for (const auto& p : pendingVolumes_) {
    if (p.zoneId == z.zoneId) {
      v.volume = p.volume;
      pending = true;
    }
  }
  if (!pending && inFlightVolume_ && inFlightVolume_->zoneId == z.zoneId &&
      inFlightVolume_->revision == controller_->appliedConfigRevision()) {
    v.volume = inFlightVolume_->volume;
  }

  v.playing = z.state == QLatin1String("playing");
  v.active = controller_->running() && controller_->fresh() && v.playing;
  v.playlist = z.playlist.isEmpty() ? QStringLiteral("Sin playlist asignada") : z.playlist;
  if (z.channelMode == QLatin1String("mono")) {
    v.channelMode = QStringLiteral("Mono");
  } else if (z.channelMode == QLatin1String("stereo")) {
    v.channelMode = QStringLiteral("Estéreo");
  } else {
    v.channelMode = QStringLiteral("No reportado");
  }
  v.positionMs = z.positionMs;
  v.elapsed = static_cast<double>(z.positionMs.value_or(0)) / 1000.0;
  v.stateLabel = z.label();
  v.state = z.state;
  v.levelDbfs = z.levelDbfs;
  v.levelStep = levelStepFor(z.levelDbfs);
  if (const auto since = silentSince_.constFind(z.zoneId); since != silentSince_.constEnd()) {
    v.signalLost = controller_->lastStatusAt() && *controller_->lastStatusAt() - *since > kSilenceNoticed;
  }
  v.errorReason = z.errorReason();
  if (const auto lost = z.outputFailure()) {
    // The app's advice shows beside the reason: the engine's own advice is left out of it.
    v.errorReason = outputFailureReason(*lost);
    v.advice = kRestartForOutputAdvice;
  }
  const bool live = controller_->running() && controller_->fresh();
  v.mark = zoneMarkFor({live, z.state, v.volume, v.signalLost, z.outputFailure().has_value()});
  v.markKey = zoneMarkKey(v.mark);
  v.markText = zoneMarkText(v.mark);
  v.markGlyph = zoneMarkGlyph(v.mark);
  v.tooltip = v.name + QStringLiteral(" · ") + QString::number(qRound(std::clamp(v.volume, 0.0, 100.0))) +
              QStringLiteral("% · ") + zoneMarkWords(v.mark);
  if (live && z.state == QLatin1String("error") && !v.errorReason.isEmpty())
    v.tooltip += QStringLiteral(" · ") + v.errorReason;
  if (live && !v.advice.isEmpty()) v.tooltip += QStringLiteral(" · ") + v.advice;
  v.songs = z.songs;
  if (z.songId) {
    TrackViewData t;
    t.title = QStringLiteral("Canción ") + *z.songId;
    t.artist = QStringLiteral("Artista no reportado");
    const qint64 ms = z.durationMs.value_or(0);
    t.durationSeconds = ms >= 1 ? static_cast<int>((ms + 999) / 1000) : 0;
    t.accent = QColor(0xBD, 0xCE, 0xDE);
    v.track = t;
  }
  return v;
}

void EngineViewState::select(int index) {
  if (index < 0 || index >= zones_.size()) return;
  selectedZoneId_ = zones_[index].id;
  update();
}

void EngineViewState::send(const QString& action, std::optional<QString> songId) {
  if (!canPlayback(action)) return;
  // The result is not needed here: failures reach the screens through the controller's error.
  controller_->playback(selected().id, action, std::move(songId));
}

void EngineViewState::togglePlayback() {
  const ZoneViewData zone = selected();
  if (zone.active) {
    send(QStringLiteral("pause"));
  } else if (zone.state == QLatin1String("paused")) {
    send(QStringLiteral("resume"));
  } else {
    send(QStringLiteral("play"));
  }
}

void EngineViewState::stopPlayback() { send(QStringLiteral("stop")); }

void EngineViewState::skip(int direction) { send(direction < 0 ? QStringLiteral("previous") : QStringLiteral("next")); }

void EngineViewState::playSong(const QString& songId) { send(QStringLiteral("play"), songId); }

void EngineViewState::toggleEngine() {
  if (!canToggleEngine()) return;
  const auto state = controller_->lifecycle();
  if (state == Lifecycle::Running || state == Lifecycle::RestartWaiting) {
    controller_->stop();
  } else {
    controller_->start();
  }
}

QString EngineViewState::selectDevice(int) {
  return QStringLiteral("Esta operación se administra desde el servidor; el puente desktop no la admite.");
}

void EngineViewState::setVolume(int zoneIndex, double value) {
  if (!canSetVolume() || zoneIndex < 0 || zoneIndex >= zones_.size() || !std::isfinite(value)) return;
  const int volume = static_cast<int>(std::lround(std::clamp(value, 0.0, 100.0)));
  const QString zoneId = zones_[zoneIndex].id;
  PendingVolume entry{zoneId, controller_->appliedConfigRevision(), volume};
  bool replaced = false;
  for (auto& p : pendingVolumes_) {
    if (p.zoneId == zoneId) {
      p = entry;  // keeps its place in the queue, like a map entry whose value is replaced
      replaced = true;
    }
  }
  if (!replaced) pendingVolumes_.append(entry);
  update();  // the knob shows the new value at once
  scheduleVolume();
}

void EngineViewState::scheduleVolume() {
  // Restarting the timer sends only the last value of a burst, 200 ms after the last change.
  volumeTimer_.start();
}

void EngineViewState::sendVolume() {
  if (disposed_ || pendingVolumes_.isEmpty()) return;
  if (!canSetVolume()) {
    pendingVolumes_.clear();
    update();
    return;
  }
  if (inFlightVolume_ || controller_->playbackPending()) {
    scheduleVolume();
    return;
  }
  PendingVolume next = pendingVolumes_.takeFirst();
  if (next.revision != controller_->appliedConfigRevision()) {
    update();
    // Values of other zones may still wait; without a new timer nothing would ever send them.
    if (!pendingVolumes_.isEmpty()) scheduleVolume();
    return;
  }
  inFlightVolume_ = next;
  update();
  // The controller completes its requests even while it is being destroyed, possibly after this
  // state is gone: the continuation runs on the controller and checks that this state still exists.
  controller_->playback(next.zoneId, QStringLiteral("volume"), std::nullopt, next.volume)
      .then(controller_, [self = QPointer<EngineViewState>(this)](bool) {
        if (!self || self->disposed_) return;
        self->inFlightVolume_.reset();
        self->update();
        if (!self->pendingVolumes_.isEmpty()) self->scheduleVolume();
      });
}

}  // namespace lirato::desktop
