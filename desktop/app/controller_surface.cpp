/*
 * Adapts an EngineController for QML. The constructor forwards the controller's two change
 * signals, except while the surface is held: then it only records that a signal was missed, and
 * setHeld(false) emits each missed signal once. Reads turn controller data into QVariantMap or
 * QVariantList values with fixed keys, and settingsFrom turns such a map back into EngineSettings.
 * Save and playback attach a continuation to the controller's future with this object as context
 * and report the outcome as a signal.
 */
#include "app/controller_surface.hpp"

#include <optional>
#include <utility>

namespace lirato::desktop {

ControllerSurface::ControllerSurface(EngineController* controller, QObject* parent)
    : QObject(parent), controller_(controller) {
  // While held, any number of controller changes only set a flag, so they collapse into a single
  // changed emission on release.
  connect(controller_, &EngineController::changed, this, [this] {
    if (held_) {
      missedChange_ = true;
    } else {
      emit changed();
    }
  });
  connect(controller_, &EngineController::activityChanged, this, [this] {
    if (held_) {
      missedActivity_ = true;
    } else {
      emit activityChanged();
    }
  });
}

QVariantMap ControllerSurface::settings() const {
  const EngineSettings& s = controller_->settings();
  return {{QStringLiteral("server"), s.server},
          {QStringLiteral("backend"), s.backend},
          {QStringLiteral("mode"), s.mode},
          {QStringLiteral("asioDriver"), s.asioDriver},
          {QStringLiteral("sampleRate"), s.sampleRate},
          {QStringLiteral("bufferSize"), s.bufferSize},
          {QStringLiteral("channels"), s.channels}};
}

// Starts from a default EngineSettings and passes each field's default to value(), so a missing
// key keeps the default. A present key of another type is converted, so "abc" for sampleRate gives
// 0.
EngineSettings ControllerSurface::settingsFrom(const QVariantMap& map) {
  EngineSettings s;
  s.server = map.value(QStringLiteral("server"), s.server).toString();
  s.backend = map.value(QStringLiteral("backend"), s.backend).toString();
  s.mode = map.value(QStringLiteral("mode"), s.mode).toString();
  s.asioDriver = map.value(QStringLiteral("asioDriver"), s.asioDriver).toString();
  s.sampleRate = map.value(QStringLiteral("sampleRate"), s.sampleRate).toInt();
  s.bufferSize = map.value(QStringLiteral("bufferSize"), s.bufferSize).toInt();
  s.channels = map.value(QStringLiteral("channels"), s.channels).toInt();
  return s;
}

// Each controller log entry becomes one map with the keys message, at, count and lastAt, in the
// controller's order.
QVariantList ControllerSurface::activity() const {
  QVariantList list;
  for (const auto& entry : controller_->activity()) {
    list.append(QVariantMap{{QStringLiteral("message"), entry.message},
                            {QStringLiteral("at"), entry.at},
                            {QStringLiteral("count"), entry.count},
                            {QStringLiteral("lastAt"), entry.lastAt}});
  }
  return list;
}

void ControllerSurface::start() { controller_->start(); }
void ControllerSurface::stop() { controller_->stop(); }
void ControllerSurface::refresh() { controller_->refresh(); }

void ControllerSurface::save(const QVariantMap& settings, const QString& token) {
  controller_->save(settingsFrom(settings), token).then(this, [this](bool ok) { emit saveFinished(ok); });
}

void ControllerSurface::playback(const QString& zoneId, const QString& action, const QVariant& songId,
                                 const QVariant& volume) {
  std::optional<QString> song;
  // An undefined argument from QML and a null one both become an empty optional, so the controller
  // gets no song or level rather than an empty string or 0.
  if (songId.isValid() && !songId.isNull()) song = songId.toString();
  std::optional<int> level;
  if (volume.isValid() && !volume.isNull()) level = volume.toInt();
  // zoneId and action are captured by value so the finished signal can name the request it
  // answers.
  controller_->playback(zoneId, action, song, level).then(this, [this, zoneId, action](bool ok) {
    emit playbackFinished(zoneId, action, ok);
  });
}

QString ControllerSurface::validateSettings(const QVariantMap& settings) const {
  // validate yields an optional message; no message becomes an empty string for QML.
  return settingsFrom(settings).validate().value_or(QString());
}

void ControllerSurface::setHeld(bool held) {
  // Setting the same state again returns at once, so it cannot emit or clear the missed flags.
  if (held_ == held) return;
  held_ = held;
  if (held_) return;
  // std::exchange reads and clears each flag together, so each missed signal is emitted once, with
  // changed before activityChanged.
  if (std::exchange(missedChange_, false)) emit changed();
  if (std::exchange(missedActivity_, false)) emit activityChanged();
}

QString ControllerSurface::desktopText(const QString& text) const { return desktopWording(text); }

}  // namespace lirato::desktop
