#pragma once
// The one source of engine state in the app. It owns the process bridge, turns the engine's events
// into observable state, sends playback requests and waits for their results, and stores settings
// through the engine. No operation fails towards the screens: a failure becomes `error` and an
// activity-log entry.
//
// What changed is told per area, each signal only when a value of its area really moved:
// `lifecycleChanged` (where the engine is in its life, and whether an operation is under way),
// `connectionChanged` (the server channels, freshness of the reports, the status text),
// `zonesChanged` (the reported zones and configuration, the playback requests waiting),
// `settingsChanged` (what an inspection found, and unsaved edits), `errorChanged` (the error line)
// and `activityChanged` (the log). The screens bind to these properties directly.

#include <QHash>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <QTimer>
#include <QVariantMap>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "controllers/engine_lifecycle.hpp"
#include "integrations/engine_api/engine_api_request.hpp"
#include "models/activity_model.hpp"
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
  Q_PROPERTY(lirato::desktop::EngineLifecycle::State lifecycle READ lifecycle NOTIFY lifecycleChanged)
  Q_PROPERTY(bool running READ running NOTIFY lifecycleChanged)
  Q_PROPERTY(bool runningElsewhere READ runningElsewhere NOTIFY lifecycleChanged)
  Q_PROPERTY(bool stopping READ stopping NOTIFY lifecycleChanged)
  Q_PROPERTY(bool restartPending READ restartPending NOTIFY lifecycleChanged)
  Q_PROPERTY(bool busy READ busy NOTIFY lifecycleChanged)

  Q_PROPERTY(bool syncConnected READ syncConnected NOTIFY connectionChanged)
  Q_PROPERTY(bool heartbeatConnected READ heartbeatConnected NOTIFY connectionChanged)
  Q_PROPERTY(bool fresh READ fresh NOTIFY connectionChanged)
  Q_PROPERTY(bool connected READ connected NOTIFY connectionChanged)
  Q_PROPERTY(QString statusLabel READ statusLabel NOTIFY connectionChanged)
  Q_PROPERTY(bool serverUnreachable READ serverUnreachable NOTIFY connectionChanged)
  Q_PROPERTY(bool audioOutputLost READ audioOutputLost NOTIFY connectionChanged)
  Q_PROPERTY(QDateTime unreachableSince READ unreachableSinceLocal NOTIFY connectionChanged)
  Q_PROPERTY(QStringList notices READ notices NOTIFY connectionChanged)

  Q_PROPERTY(int zoneCount READ zoneCount NOTIFY zonesChanged)
  Q_PROPERTY(qint64 appliedConfigRevision READ appliedConfigRevision NOTIFY zonesChanged)
  Q_PROPERTY(QString configError READ configError NOTIFY zonesChanged)
  Q_PROPERTY(QString bufferNote READ bufferNote NOTIFY zonesChanged)
  Q_PROPERTY(bool playbackPending READ playbackPending NOTIFY zonesChanged)

  // The keys of EngineSettings (server, backend, mode, asioDriver, sampleRate, bufferSize, channels).
  Q_PROPERTY(QVariantMap settings READ settingsMap NOTIFY settingsChanged)
  Q_PROPERTY(QStringList drivers READ drivers NOTIFY settingsChanged)
  Q_PROPERTY(QString version READ version NOTIFY settingsChanged)
  Q_PROPERTY(QStringList capabilities READ capabilityList NOTIFY settingsChanged)
  Q_PROPERTY(QString driverError READ driverError NOTIFY settingsChanged)
  Q_PROPERTY(bool configured READ configured NOTIFY settingsChanged)
  Q_PROPERTY(bool dirty READ dirty NOTIFY settingsChanged)

  Q_PROPERTY(QString error READ error NOTIFY errorChanged)

  Q_PROPERTY(lirato::desktop::ActivityModel* activity READ activityModel CONSTANT)
  Q_PROPERTY(int activityDropped READ activityDropped NOTIFY activityChanged)

 public:
  using Lifecycle = EngineLifecycle::State;

  explicit EngineController(std::unique_ptr<PlaybackEngineBridge> bridge, EngineControllerOptions options = {},
                            QObject* parent = nullptr);
  ~EngineController() override;

  Lifecycle lifecycle() const { return lifecycle_; }
  const EngineSettings& settings() const { return settings_; }
  QVariantMap settingsMap() const;
  const QStringList& drivers() const { return drivers_; }
  const QList<ZoneStatus>& zones() const { return zones_; }
  int zoneCount() const { return static_cast<int>(zones_.size()); }
  // The log in logging order.
  const QList<ActivityEntry>& activity() const { return activity_.entries(); }
  ActivityModel* activityModel() { return &activity_; }
  // How many of the oldest entries the log has let go of to stay within its limit.
  int activityDropped() const { return activity_.dropped(); }
  static constexpr qsizetype kActivityLimit = 2000;
  const QString& version() const { return version_; }
  const QString& error() const { return error_; }
  const QString& driverError() const { return driverError_; }
  const QString& configError() const { return configError_; }
  // The engine runs its output at the driver's buffer size because the driver refused the stored
  // one: that, in words ("" when it runs at the stored size).
  const QString& bufferNote() const { return bufferNote_; }
  bool configured() const { return configured_; }
  // This app's engine process exists (also while it is being started or stopped).
  bool running() const { return EngineLifecycle::ownsProcess(lifecycle_); }
  bool runningElsewhere() const { return lifecycle_ == Lifecycle::RunningElsewhere; }
  // An operation of this app is under way: a start, stop, inspection or save.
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
  // The live report says that no zone that should sound has an output: some zone lost its audio
  // output and none plays. The header then says "Sin salida de audio" as a warning.
  bool audioOutputLost() const;
  // A stop of this app's engine is under way (until the process ends or the stop settles).
  bool stopping() const { return lifecycle_ == Lifecycle::Stopping; }
  // The running engine reports that it cannot reach the server: the last connection event of
  // at least one of its channels failed. Its playback goes on meanwhile.
  bool serverUnreachable() const { return running() && !failingChannels_.isEmpty(); }
  // When the current outage began (the first failed connection event after the engine last
  // reached the server); none while it can reach it.
  std::optional<std::chrono::system_clock::time_point> unreachableSince() const { return unreachableSince_; }
  QDateTime unreachableSinceLocal() const;
  // What the running engine said that a technician must know while it lasts, in words: a
  // journal it cannot write ("Disco lleno: ...", until it resumes), a server configuration past
  // the reply cap (until one fits) and a PC clock that differs from the server's by more than a
  // minute. Cleared when the engine ends.
  QStringList notices() const;
  // An automatic restart waits (set by the supervisor). The engine counts as switched on for the
  // screens, and the user's stop cancels the wait instead of stopping a process.
  bool restartPending() const { return lifecycle_ == Lifecycle::RestartWaiting; }
  void setRestartPending(bool pending);
  Q_INVOKABLE bool supportsPlayback(const QString& action) const { return capabilities_.contains(action); }

  Q_INVOKABLE QFuture<void> start();
  Q_INVOKABLE QFuture<void> stop();
  Q_INVOKABLE QFuture<void> refresh();
  QFuture<bool> save(const EngineSettings& settings, const QString& token);
  // The screens' save: `settings` holds the keys of the `settings` property (missing keys keep
  // their defaults); emits saveFinished with whether the engine stored them.
  Q_INVOKABLE void saveSettings(const QVariantMap& settings, const QString& token);
  // The first problem of the settings, or "" when they can be saved.
  Q_INVOKABLE QString validateSettings(const QVariantMap& settings) const;
  // An engine text in the app's words (the engine's log keeps the original).
  Q_INVOKABLE QString desktopText(const QString& text) const;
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
  void lifecycleChanged();
  void connectionChanged();
  void zonesChanged();
  void settingsChanged();
  void errorChanged();
  // The activity log changed (an entry was added, folded, dropped or cleared).
  void activityChanged();
  void saveFinished(bool ok);
  // A start made by this app begins (before any event of the new engine can arrive).
  void engineStarting();
  // Emitted after the state has been updated and its area signals sent: a start made by this app
  // succeeded; the engine process ended (`requested`: a stop or close of this app asked for it);
  // a status event was applied; a synchronisation cycle was reported.
  void engineStarted();
  void engineExited(int code, bool requested);
  void statusReceived();
  void syncReported(bool connected);
  // The user asked to stop while an automatic restart was waiting.
  void restartCancelRequested();
  // The engine said why it cannot start (its kind and text), just before it ends.
  void startupRefused(const QString& code, const QString& message);

 private:
  // Tells the areas whose values moved since the last call.
  void notify();
  // Moves the lifecycle; an event that does not apply where it is leaves it there.
  void move(EngineLifecycle::Event event);
  void fail(const QString& text);
  // Logs one line. A line equal to the newest entry is folded into it (its count and last time
  // grow), so the log stays in order when copied; never across an engine start, so each run's
  // lines stand on their own.
  // Returns the serial number of the entry that holds the line (none for an empty line).
  std::optional<qint64> log(const QString& message);
  // Logs one failed attempt to reach the server: the first of an outage opens its entry, every
  // later one is counted into it, whatever was logged in between.
  void logOutageAttempt(const QString& message);
  // Logs a text that comes from the engine (or may carry one), in the app's words.
  void logEngine(const QString& message);
  // Keeps the notices that the engine's log lines open and close (by the line's code).
  void noteEngine(const QString& code, const QString& message);
  // Logs the zones whose failure reason is new in this report.
  void logZoneErrors(const QList<ZoneStatus>& before, const QList<ZoneStatus>& after);
  // What each area showed when it was last told; `notify` compares against it.
  struct Shown {
    Lifecycle lifecycle = Lifecycle::Unconfigured;
    bool busy = false;
    bool syncConnected = false;
    bool heartbeatConnected = false;
    bool fresh = false;
    bool connected = false;
    bool unreachable = false;
    bool outputLost = false;
    std::optional<std::chrono::system_clock::time_point> unreachableSince;
    QString statusLabel;
    QStringList notices;
    QList<ZoneStatus> zones;
    qint64 revision = 0;
    QString configError;
    QString bufferNote;
    bool playbackPending = false;
    EngineSettings settings;
    QStringList drivers;
    QString version;
    QSet<QString> capabilities;
    QString driverError;
    bool configured = false;
    bool dirty = false;
    QString error;
  };
  Shown shown() const;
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

  Lifecycle lifecycle_ = Lifecycle::Unconfigured;
  Shown shown_;
  EngineSettings settings_;
  QStringList drivers_;
  QList<ZoneStatus> zones_;
  ActivityModel activity_{kActivityLimit};
  // Set by a start: the next line opens a new entry whatever the newest one says.
  bool foldBarrier_ = false;
  QString version_ = QStringLiteral("—");
  QString error_;
  QString driverError_;
  QString configError_;
  QString bufferNote_;
  // The engine's notices (see notices()); empty while none holds.
  QString journalNotice_;
  QString clockNotice_;
  QString configNotice_;
  // The engine's settings are complete (from its last inspection).
  bool configured_ = false;
  bool busy_ = false;
  // The settings form holds edits not yet saved.
  bool dirty_ = false;
  bool syncConnected_ = false;
  bool heartbeatConnected_ = false;
  std::optional<std::chrono::system_clock::time_point> lastStatusAt_;
  qint64 appliedConfigRevision_ = 0;
  QSet<QString> capabilities_;
  QHash<QString, std::shared_ptr<Completer<Outcome<QJsonObject>>>> requests_;
  qint64 sequence_ = 0;
  bool stopPending_ = false;
  // Requests that the engine's end cut short, until their continuation has run.
  QSet<QString> cutShort_;
  // Channels whose last connection event failed, and when the outage began.
  QSet<QString> failingChannels_;
  std::optional<std::chrono::system_clock::time_point> unreachableSince_;
  // The activity entry of the current outage.
  std::optional<qint64> outageEntry_;
  // A stop or close of this app is under way, so the engine's end is expected.
  bool stopRequested_ = false;
};

}  // namespace lirato::desktop
