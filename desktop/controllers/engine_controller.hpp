#pragma once
// The one source of engine state in the app. It owns the process bridge, turns the engine's events
// into observable state, sends playback requests and waits for their results, and stores settings
// through the engine. Every change ends with `changed()`; screens rebuild from the current state.
// No operation fails towards the screens: a failure becomes `error` and an activity-log entry.

#include <QHash>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <QTimer>
#include <QVariantList>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "integrations/engine_api/engine_api_request.hpp"
#include "models/engine_settings.hpp"
#include "models/engine_status.hpp"
#include "services/engine_bridge.hpp"

namespace lirato::desktop {

struct EngineControllerOptions {
  using Clock = std::function<std::chrono::system_clock::time_point()>;
  // Time source of `fresh`, of request ids and of activity stamps (tests move it by hand).
  Clock now = [] { return std::chrono::system_clock::now(); };
  // How long a playback request may wait for its result.
  std::chrono::milliseconds requestTimeout{40000};
};

class EngineController : public QObject {
  Q_OBJECT
  Q_PROPERTY(lirato::desktop::EngineSettings settings READ settings NOTIFY changed)
  Q_PROPERTY(QStringList drivers READ drivers NOTIFY changed)
  Q_PROPERTY(QVariantList activity READ activityList NOTIFY activityChanged)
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
  Q_PROPERTY(QDateTime lastStatusAt READ lastStatusAtLocal NOTIFY changed)
  Q_PROPERTY(qint64 appliedConfigRevision READ appliedConfigRevision NOTIFY changed)
  Q_PROPERTY(QStringList capabilities READ capabilityList NOTIFY changed)
  Q_PROPERTY(bool fresh READ fresh NOTIFY changed)
  Q_PROPERTY(bool connected READ connected NOTIFY changed)
  Q_PROPERTY(bool playbackPending READ playbackPending NOTIFY changed)
  Q_PROPERTY(QString statusLabel READ statusLabel NOTIFY changed)
  Q_PROPERTY(bool stopping READ stopping NOTIFY changed)
  Q_PROPERTY(bool serverUnreachable READ serverUnreachable NOTIFY changed)
  Q_PROPERTY(QDateTime unreachableSince READ unreachableSinceLocal NOTIFY changed)
  Q_PROPERTY(bool restartPending READ restartPending NOTIFY changed)

 public:
  explicit EngineController(std::unique_ptr<PlaybackEngineBridge> bridge, EngineControllerOptions options = {},
                            QObject* parent = nullptr);
  ~EngineController() override;

  const EngineSettings& settings() const { return settings_; }
  const QStringList& drivers() const { return drivers_; }
  const QList<ZoneStatus>& zones() const { return zones_; }
  const QList<ActivityEntry>& activity() const { return activity_; }
  QVariantList activityList() const;
  // How many of the oldest entries the log has let go of to stay within its limit.
  int activityDropped() const { return activityDropped_; }
  static constexpr qsizetype kActivityLimit = 2000;
  const QString& version() const { return version_; }
  const QString& error() const { return error_; }
  const QString& driverError() const { return driverError_; }
  const QString& configError() const { return configError_; }
  bool configured() const { return configured_; }
  bool running() const { return running_; }
  bool runningElsewhere() const { return runningElsewhere_; }
  bool busy() const { return busy_; }
  bool dirty() const { return dirty_; }
  bool syncConnected() const { return syncConnected_; }
  bool heartbeatConnected() const { return heartbeatConnected_; }
  std::optional<std::chrono::system_clock::time_point> lastStatusAt() const { return lastStatusAt_; }
  QDateTime lastStatusAtLocal() const;
  qint64 appliedConfigRevision() const { return appliedConfigRevision_; }
  const QSet<QString>& capabilities() const { return capabilities_; }
  QStringList capabilityList() const;

  bool fresh() const;
  bool connected() const;
  bool playbackPending() const { return !requests_.isEmpty(); }
  bool stopPending() const { return stopPending_; }
  QString statusLabel() const;
  // A stop of this app's engine is under way (until it ends or the bridge gives up on it).
  bool stopping() const { return stopping_; }
  // The running engine reports that it cannot reach the server: the last connection event of
  // at least one of its channels failed. Its playback goes on meanwhile.
  bool serverUnreachable() const { return running_ && !failingChannels_.isEmpty(); }
  // When the current outage began (the first failed connection event after the engine last
  // reached the server); none while it can reach it.
  std::optional<std::chrono::system_clock::time_point> unreachableSince() const { return unreachableSince_; }
  QDateTime unreachableSinceLocal() const;
  // An automatic restart waits (set by the supervisor). The engine counts as switched on for the
  // screens, and the user's stop cancels the wait instead of stopping a process.
  bool restartPending() const { return restartPending_; }
  void setRestartPending(bool pending);
  Q_INVOKABLE bool supportsPlayback(const QString& action) const { return capabilities_.contains(action); }

  QFuture<void> start();
  QFuture<void> stop();
  QFuture<void> refresh();
  QFuture<bool> save(const EngineSettings& settings, const QString& token);
  // Stops the engine before the window closes; its failure reaches the caller.
  QFuture<Status> close();
  QFuture<bool> playback(const QString& zoneId, const QString& action, std::optional<QString> songId = std::nullopt,
                         std::optional<int> volume = std::nullopt);
  QFuture<bool> executeEngineRequest(const EngineApiRequest& request);
  // As `playback`, but sent even while other requests wait for their results: resuming the zones
  // after a restart asks every zone at once, and the engine answers each request in turn. The
  // other rules hold (running, fresh, capability, no configuration error).
  QFuture<bool> playbackAlongside(const QString& zoneId, const QString& action,
                                  std::optional<QString> songId = std::nullopt);
  Q_INVOKABLE void markDirty();
  Q_INVOKABLE void clearActivity();
  // Clears the error line: an operation the screens run before they call the controller (the
  // form's own checks before a save) starts with it.
  Q_INVOKABLE void clearError();
  // Adds a line to the activity log (for the app's other parts: supervisor, zone resume).
  void logActivity(const QString& message);
  // Ends everything: pending requests fail, no further notification, the engine is stopped.
  QFuture<void> dispose();

 signals:
  void changed();
  // The activity log changed (an entry was added, folded, dropped or cleared).
  void activityChanged();
  // A start made by this app begins (before any event of the new engine can arrive).
  void engineStarting();
  // Emitted after the state has been updated and `changed` sent: a start made by this app
  // succeeded; the engine process ended (`requested`: a stop or close of this app asked for it);
  // a status event was applied; a synchronisation cycle was reported.
  void engineStarted();
  void engineExited(int code, bool requested);
  void statusReceived();
  void syncReported(bool connected);
  // The user asked to stop while an automatic restart was waiting.
  void restartCancelRequested();

 private:
  void notify();
  void fail(const QString& text);
  // Logs one line. A line equal to the newest entry is folded into it (its count and last time
  // grow), so the log stays in order when copied; never across an engine start, so each run's
  // lines stand on their own.
  void log(const QString& message);
  // Logs a text that comes from the engine (or may carry one), in the app's words.
  void logEngine(const QString& message);
  // Logs the zones whose failure reason is new in this report.
  void logZoneErrors(const QList<ZoneStatus>& before, const QList<ZoneStatus>& after);
  // The screens' derived values that age with time alone; the tick notifies only when they move.
  struct Aging {
    bool fresh = false;
    bool connected = false;
    QString statusLabel;
    bool operator==(const Aging&) const = default;
  };
  Aging aging() const;
  void onEvent(const QJsonObject& event);
  Status handleEvent(const QJsonObject& event);
  Status applyInspection(const QJsonObject& reply);
  void cancelPlayback();
  QFuture<bool> sendAction(const QString& zoneId, const QString& action, std::optional<QString> songId,
                           std::optional<int> volume, bool alongside);
  QFuture<bool> send(const EngineApiRequest& request, bool alongside);
  QDateTime nowLocal() const;
  QDateTime toLocal(std::chrono::system_clock::time_point at) const;
  void connectionSeen(const QString& channel, bool connected);
  void clearConnections();

  std::unique_ptr<PlaybackEngineBridge> bridge_;
  EngineControllerOptions options_;
  bool disposed_ = false;
  QMetaObject::Connection subscription_;
  QTimer timer_;

  EngineSettings settings_;
  QStringList drivers_;
  QList<ZoneStatus> zones_;
  QList<ActivityEntry> activity_;
  int activityDropped_ = 0;
  // Set by a start: the next line opens a new entry whatever the newest one says.
  bool foldBarrier_ = false;
  Aging lastAging_;
  QString version_ = QStringLiteral("—");
  QString error_;
  QString driverError_;
  QString configError_;
  bool configured_ = false;
  bool running_ = false;
  bool runningElsewhere_ = false;
  bool busy_ = false;
  bool dirty_ = false;
  bool syncConnected_ = false;
  bool heartbeatConnected_ = false;
  std::optional<std::chrono::system_clock::time_point> lastStatusAt_;
  qint64 appliedConfigRevision_ = 0;
  QSet<QString> capabilities_;
  QHash<QString, std::shared_ptr<Completer<Outcome<QJsonObject>>>> requests_;
  qint64 sequence_ = 0;
  bool stopPending_ = false;
  bool stopping_ = false;
  // Channels whose last connection event failed, and when the outage began.
  QSet<QString> failingChannels_;
  std::optional<std::chrono::system_clock::time_point> unreachableSince_;
  bool restartPending_ = false;
  // A stop or close of this app is under way, so the engine's end is expected.
  bool stopRequested_ = false;
};

}  // namespace lirato::desktop
