#pragma once
// The engine controller as the screens see it: every field as a property that follows the
// controller's one change signal, and every operation as a call that QML can make without knowing
// about futures. Results that a screen waits for come back as signals.

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include "controllers/engine_controller.hpp"
#include "models/engine_wording.hpp"

namespace lirato::desktop {

class ControllerSurface : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the app or the test rig")
  Q_PROPERTY(QVariantMap settings READ settings NOTIFY changed)
  Q_PROPERTY(QStringList drivers READ drivers NOTIFY changed)
  Q_PROPERTY(QVariantList activity READ activity NOTIFY activityChanged)
  // How many of the oldest log entries were let go of to keep the log within its limit.
  Q_PROPERTY(int activityDropped READ activityDropped NOTIFY activityChanged)
  Q_PROPERTY(QString version READ version NOTIFY changed)
  Q_PROPERTY(QString error READ error NOTIFY changed)
  Q_PROPERTY(QString driverError READ driverError NOTIFY changed)
  Q_PROPERTY(QString configError READ configError NOTIFY changed)
  Q_PROPERTY(bool configured READ configured NOTIFY changed)
  Q_PROPERTY(bool running READ running NOTIFY changed)
  Q_PROPERTY(bool runningElsewhere READ runningElsewhere NOTIFY changed)
  Q_PROPERTY(bool busy READ busy NOTIFY changed)
  Q_PROPERTY(bool dirty READ dirty NOTIFY changed)
  Q_PROPERTY(bool syncConnected READ syncConnected NOTIFY changed)
  Q_PROPERTY(bool heartbeatConnected READ heartbeatConnected NOTIFY changed)
  Q_PROPERTY(bool fresh READ fresh NOTIFY changed)
  Q_PROPERTY(bool connected READ connected NOTIFY changed)
  Q_PROPERTY(bool playbackPending READ playbackPending NOTIFY changed)
  Q_PROPERTY(QString statusLabel READ statusLabel NOTIFY changed)
  Q_PROPERTY(qint64 appliedConfigRevision READ appliedConfigRevision NOTIFY changed)
  Q_PROPERTY(QStringList capabilities READ capabilities NOTIFY changed)
  Q_PROPERTY(int zoneCount READ zoneCount NOTIFY changed)
  Q_PROPERTY(bool stopping READ stopping NOTIFY changed)
  Q_PROPERTY(bool serverUnreachable READ serverUnreachable NOTIFY changed)
  Q_PROPERTY(QDateTime unreachableSince READ unreachableSince NOTIFY changed)
  Q_PROPERTY(bool restartPending READ restartPending NOTIFY changed)

 public:
  explicit ControllerSurface(EngineController* controller, QObject* parent = nullptr);

  EngineController* controller() const { return controller_; }
  // While held (the window is minimised or hidden) the controller's changes are not passed on:
  // every binding of the screens would be evaluated again for nobody. Letting go passes on one
  // change if any was held back.
  void setHeld(bool held);

  QVariantMap settings() const;
  QStringList drivers() const { return controller_->drivers(); }
  QVariantList activity() const;
  int activityDropped() const { return controller_->activityDropped(); }
  QString version() const { return controller_->version(); }
  QString error() const { return controller_->error(); }
  QString driverError() const { return controller_->driverError(); }
  QString configError() const { return controller_->configError(); }
  bool configured() const { return controller_->configured(); }
  bool running() const { return controller_->running(); }
  bool runningElsewhere() const { return controller_->runningElsewhere(); }
  bool busy() const { return controller_->busy(); }
  bool dirty() const { return controller_->dirty(); }
  bool syncConnected() const { return controller_->syncConnected(); }
  bool heartbeatConnected() const { return controller_->heartbeatConnected(); }
  bool fresh() const { return controller_->fresh(); }
  bool connected() const { return controller_->connected(); }
  bool playbackPending() const { return controller_->playbackPending(); }
  QString statusLabel() const { return controller_->statusLabel(); }
  qint64 appliedConfigRevision() const { return controller_->appliedConfigRevision(); }
  QStringList capabilities() const { return controller_->capabilityList(); }
  int zoneCount() const { return static_cast<int>(controller_->zones().size()); }
  bool stopping() const { return controller_->stopping(); }
  bool serverUnreachable() const { return controller_->serverUnreachable(); }
  QDateTime unreachableSince() const { return controller_->unreachableSinceLocal(); }
  bool restartPending() const { return controller_->restartPending(); }

  Q_INVOKABLE void start();
  Q_INVOKABLE void stop();
  Q_INVOKABLE void refresh();
  // Emits saveFinished with whether the engine stored the settings. `settings` holds the keys of
  // `settings` above (missing keys keep their defaults).
  Q_INVOKABLE void save(const QVariantMap& settings, const QString& token);
  // Emits playbackFinished with the request's outcome. `songId` and `volume` may be undefined.
  Q_INVOKABLE void playback(const QString& zoneId, const QString& action, const QVariant& songId = {},
                            const QVariant& volume = {});
  Q_INVOKABLE bool supportsPlayback(const QString& action) const { return controller_->supportsPlayback(action); }
  Q_INVOKABLE void markDirty() { controller_->markDirty(); }
  Q_INVOKABLE void clearActivity() { controller_->clearActivity(); }
  Q_INVOKABLE void clearError() { controller_->clearError(); }
  // An engine text in the app's words (the engine's log keeps the original).
  Q_INVOKABLE QString desktopText(const QString& text) const;
  // The first problem of the settings, or "" when they can be saved.
  Q_INVOKABLE QString validateSettings(const QVariantMap& settings) const;

  static EngineSettings settingsFrom(const QVariantMap& map);

 signals:
  void changed();
  void activityChanged();
  void saveFinished(bool ok);
  void playbackFinished(const QString& zoneId, const QString& action, bool ok);

 private:
  EngineController* controller_;
  bool held_ = false;
  bool missedChange_ = false;
  bool missedActivity_ = false;
};

}  // namespace lirato::desktop
