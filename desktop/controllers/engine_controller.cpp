/*
 * Turns the engine bridge's JSON replies and events into the state the screens read, and sends
 * their playback orders back to the engine. onEvent passes each event to handleEvent, which checks
 * its shape and updates zones, connection flags, notices and the activity log. start, stop,
 * refresh and save drive the lifecycle through the bridge's futures, and busy_ refuses any of them
 * while another is in flight. send gives each order an id and parks a completer in requests_. That
 * completer is resolved by a matching command_result, a timeout or cancelPlayback. Every state
 * change ends in notify, which compares a snapshot with the previous one and emits only the
 * signals of areas that moved.
 */
#include "controllers/engine_controller.hpp"

#include <QJsonArray>
#include <algorithm>
#include <cmath>
#include <utility>

#include "models/engine_wording.hpp"
#include "models/output_failure.hpp"

namespace lirato::desktop {
namespace {

using std::chrono::duration_cast;
using std::chrono::microseconds;
using std::chrono::system_clock;

const QString kIncompatibleProgram = QStringLiteral("El ejecutable no es compatible con esta interfaz.");
const QString kTokenMissing = QStringLiteral("Ingresa el token del equipo generado en Laravel.");
const QString kUnknownOperation = QStringLiteral("Operación local no registrada.");
const QString kRejected = QStringLiteral("El motor rechazó la orden.");
const QString kNotConfirmed = QStringLiteral("El motor no confirmó la orden. Revisa el estado antes de reintentar.");
const QString kClosedBeforeConfirming = QStringLiteral("El motor se cerró antes de confirmar la orden.");
const QString kIncompatibleEvent =
    QStringLiteral("El motor envió un evento incompatible. Revisa la versión del ejecutable.");
const QString kEndedWithError = QStringLiteral("El motor terminó con un error. Revisa el registro de actividad.");
const QString kStarted = QStringLiteral("Motor iniciado. Esperando conexión con el servidor.");
const QString kSaved = QStringLiteral("Configuración guardada en el motor.");

// A status older than five seconds counts as stale, which turns fresh and connected false and
// blocks new playback orders.
constexpr auto kFreshFor = microseconds(5'000'000);

// A member that is missing and one that is JSON null are treated alike.
bool absent(const QJsonValue& v) { return v.isUndefined() || v.isNull(); }

// An optional text member: absent gives the fallback, another JSON type is a mismatch.
std::optional<QString> optionalText(const QJsonObject& o, const char* key, const QString& fallback = QString()) {
  QJsonValue v = o.value(QLatin1String(key));
  if (absent(v)) return fallback;
  // A present value of another type, such as a number, yields nullopt, and callers then reject the
  // whole reply or event.
  if (!v.isString()) return std::nullopt;
  return v.toString();
}

// A whole JSON number (the engine writes integers as plain decimals).
std::optional<qint64> wholeNumber(const QJsonValue& v) {
  if (!v.isDouble()) return std::nullopt;
  double d = v.toDouble();
  // The bound stays below 2^53, so every accepted value is exactly representable. Values such as
  // 3.5, NaN or 1e16 are refused.
  if (!std::isfinite(d) || std::trunc(d) != d || std::fabs(d) > 9.0e15) return std::nullopt;
  return v.toInteger();
}

// The string items of an optional array member; `strict` refuses items of another type.
std::optional<QStringList> optionalStrings(const QJsonObject& o, const char* key, bool strict) {
  QJsonValue v = o.value(QLatin1String(key));
  QStringList items;
  // A missing array counts as empty, not as a failure. Without strict, items of other types are
  // skipped, so ["a", 1] gives ["a"].
  if (absent(v)) return items;
  if (!v.isArray()) return std::nullopt;
  for (const auto& item : v.toArray()) {
    if (item.isString()) {
      items.append(item.toString());
    } else if (strict) {
      return std::nullopt;
    }
  }
  return items;
}

// How long an outage lasted, as a person says it: "45 s", "2 min 5 s", "1 h 3 min".
QString outageLength(std::chrono::system_clock::duration length) {
  // Negative lengths clamp to zero. For example, 3725 s gives 1 h and 2 min, and the seconds are
  // dropped once hours show. 125 s gives "2 min 5 s", and 120 s gives "2 min".
  const qint64 total = std::max<qint64>(0, std::chrono::duration_cast<std::chrono::seconds>(length).count());
  const qint64 hours = total / 3600;
  const qint64 minutes = total % 3600 / 60;
  const qint64 seconds = total % 60;
  if (hours > 0) {
    return minutes > 0 ? QStringLiteral("%1 h %2 min").arg(hours).arg(minutes) : QStringLiteral("%1 h").arg(hours);
  }
  if (minutes > 0) {
    return seconds > 0 ? QStringLiteral("%1 min %2 s").arg(minutes).arg(seconds)
                       : QStringLiteral("%1 min").arg(minutes);
  }
  return QStringLiteral("%1 s").arg(seconds);
}

// Built in the shape of an engine result, so send's continuation reads the message from
// error.message as it would for a real rejection.
QJsonObject failedResult(const QString& message) {
  return QJsonObject{{QStringLiteral("outcome"), QStringLiteral("failed")},
                     {QStringLiteral("error"), QJsonObject{{QStringLiteral("message"), message}}}};
}

}  // namespace

EngineController::EngineController(std::unique_ptr<PlaybackEngineBridge> bridge, EngineControllerOptions options,
                                   QObject* parent)
    : QObject(parent), bridge_(std::move(bridge)), options_(std::move(options)) {
  // The connection is kept so that the destructor and dispose can cut exactly this subscription.
  subscription_ = connect(bridge_.get(), &EngineBridge::event, this, &EngineController::onEvent);
  connect(&activity_, &ActivityModel::countChanged, this, [this] {
    if (!disposed_) emit activityChanged();
  });
  connect(&activity_, &QAbstractItemModel::dataChanged, this, [this] {
    if (!disposed_) emit activityChanged();
  });
  // Seeding the snapshot here makes the first notify compare against the starting state, so it
  // does not report every area as changed.
  shown_ = shown();
  // The tick lets `fresh`, `connected` and `statusLabel` age while no event arrives; `notify`
  // tells the screens only when one of them has moved.
  timer_.setInterval(2000);
  connect(&timer_, &QTimer::timeout, this, &EngineController::notify);
  timer_.start();
}

EngineController::~EngineController() {
  // Set first, so anything that runs during cancelPlayback finds notify and the signal forwarding
  // switched off.
  disposed_ = true;
  disconnect(subscription_);
  // Waiters must not outlive the controller uncompleted: their continuations run on it.
  cancelPlayback();
}

QVariantMap EngineController::settingsMap() const { return settings_.toVariantMap(); }

QString EngineController::validateSettings(const QVariantMap& settings) const {
  // An empty string means the settings are valid.
  return EngineSettings::fromVariantMap(settings).validate().value_or(QString());
}

QString EngineController::desktopText(const QString& text) const { return desktopWording(text); }

void EngineController::saveSettings(const QVariantMap& settings, const QString& token) {
  // saveFinished is emitted only once the configure-and-inspect chain has ended, with its result.
  save(EngineSettings::fromVariantMap(settings), token).then(this, [this](bool ok) { emit saveFinished(ok); });
}

QStringList EngineController::capabilityList() const {
  // A set has no order; sorting gives the screens a stable list.
  QStringList list(capabilities_.begin(), capabilities_.end());
  list.sort();
  return list;
}

QDateTime EngineController::toLocal(system_clock::time_point at) const {
  return QDateTime::fromMSecsSinceEpoch(duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count());
}

QDateTime EngineController::nowLocal() const { return toLocal(options_.now()); }

// An invalid QDateTime stands for no status received yet.
QDateTime EngineController::lastStatusAtLocal() const { return lastStatusAt_ ? toLocal(*lastStatusAt_) : QDateTime(); }

QDateTime EngineController::unreachableSinceLocal() const {
  return unreachableSince_ ? toLocal(*unreachableSince_) : QDateTime();
}

bool EngineController::fresh() const {
  // This is false until the first status arrives, and false again whenever lastStatusAt_ is reset
  // at start.
  return lastStatusAt_ && duration_cast<microseconds>(options_.now() - *lastStatusAt_) < kFreshFor;
}

// Connected needs a running engine, a fresh status and both the sync and heartbeat channels
// reporting up.
bool EngineController::connected() const { return running() && fresh() && syncConnected_ && heartbeatConnected_; }

// The order of the checks decides the label. For example, a running engine whose status is stale
// reads "Sin actualización" even if its audio output also failed.
QString EngineController::statusLabel() const {
  if (runningElsewhere()) return QStringLiteral("Abierto fuera de esta app");
  if (!running()) return configured_ ? QStringLiteral("Motor detenido") : QStringLiteral("Por configurar");
  if (!fresh() && lastStatusAt_) return QStringLiteral("Sin actualización");
  if (audioOutputLost()) return QStringLiteral("Sin salida de audio");
  if (connected())
    return configError_.isEmpty() ? QStringLiteral("Conectado") : QStringLiteral("Revisar configuración");
  return QStringLiteral("Conectando / reintentando");
}

// Any playing zone rules out a lost output. Otherwise the output counts as lost if at least one
// zone reports an output failure. A stopped or stale engine never counts as lost.
bool EngineController::audioOutputLost() const {
  if (!running() || !fresh()) return false;
  bool lost = false;
  for (const auto& zone : zones_) {
    if (zone.state == QLatin1String("playing")) return false;
    lost = lost || zone.outputFailure().has_value();
  }
  return lost;
}

EngineController::Shown EngineController::shown() const {
  return Shown{lifecycle_,
               busy_,
               syncConnected_,
               heartbeatConnected_,
               fresh(),
               connected(),
               serverUnreachable(),
               audioOutputLost(),
               unreachableSince_,
               statusLabel(),
               notices(),
               zones_,
               appliedConfigRevision_,
               configError_,
               bufferNote_,
               playbackPending(),
               settings_,
               drivers_,
               version_,
               capabilities_,
               driverError_,
               configured_,
               dirty_,
               error_};
}

void EngineController::notify() {
  if (disposed_) return;
  const Shown now = shown();
  const Shown before = std::exchange(shown_, now);
  // Each area is compared on its own values, so a volume change of one zone tells the zones
  // and nothing else, and a tick at which nothing aged tells nobody.
  if (now.lifecycle != before.lifecycle || now.busy != before.busy) emit lifecycleChanged();
  if (now.syncConnected != before.syncConnected || now.heartbeatConnected != before.heartbeatConnected ||
      now.fresh != before.fresh || now.connected != before.connected || now.unreachable != before.unreachable ||
      now.outputLost != before.outputLost || now.unreachableSince != before.unreachableSince ||
      now.statusLabel != before.statusLabel || now.notices != before.notices) {
    emit connectionChanged();
  }
  if (now.zones != before.zones || now.revision != before.revision || now.configError != before.configError ||
      now.bufferNote != before.bufferNote || now.playbackPending != before.playbackPending) {
    emit zonesChanged();
  }
  if (now.settings != before.settings || now.drivers != before.drivers || now.version != before.version ||
      now.capabilities != before.capabilities || now.driverError != before.driverError ||
      now.configured != before.configured || now.dirty != before.dirty) {
    emit settingsChanged();
  }
  if (now.error != before.error) emit errorChanged();
}

void EngineController::move(EngineLifecycle::Event event) {
  // An event the lifecycle does not accept in its current state leaves lifecycle_ unchanged.
  if (auto next = EngineLifecycle::next(lifecycle_, event)) lifecycle_ = *next;
}

void EngineController::fail(const QString& text) {
  QString message = text;
  // Texts carried over from a state error keep only the message the user should read.
  const QString prefix = QStringLiteral("Bad state: ");
  // Only the first occurrence is cut, wherever it sits, so "X: Bad state: disk" becomes "X: disk".
  if (qsizetype at = message.indexOf(prefix); at >= 0) message.remove(at, prefix.size());
  error_ = message;
  logEngine(message);
  notify();
}

void EngineController::logEngine(const QString& message) { log(desktopWording(message)); }

void EngineController::noteEngine(const QString& code, const QString& message) {
  // The engine names the state a line opens or closes; the words are its own.
  if (code == QLatin1String("journal_blocked")) {
    static const QLatin1String prefix("no se pudo guardar el registro durable: ");
    const QString cause = message.startsWith(prefix) ? message.mid(prefix.size()) : message;
    journalNotice_ = QStringLiteral(
                         "Disco lleno: %1. Las órdenes esperan hasta que se pueda escribir; la música sigue. "
                         "Libera espacio en el disco del equipo.")
                         .arg(cause);
  } else if (code == QLatin1String("journal_resumed")) {
    journalNotice_.clear();
  } else if (code == QLatin1String("clock_differs")) {
    clockNotice_ = message;
  } else if (code == QLatin1String("clock_agrees")) {
    clockNotice_.clear();
  } else if (code == QLatin1String("config_too_large")) {
    // Only the first letter is raised; an empty message stays empty, which hides the notice.
    configNotice_ = message.isEmpty() ? message : message.at(0).toUpper() + message.mid(1);
  } else if (code == QLatin1String("config_fits")) {
    configNotice_.clear();
  }
}

// The order is fixed at disk, then configuration, then clock, whatever order the codes arrived in.
QStringList EngineController::notices() const {
  QStringList out;
  if (!journalNotice_.isEmpty()) out.append(journalNotice_);
  if (!configNotice_.isEmpty()) out.append(configNotice_);
  if (!clockNotice_.isEmpty()) out.append(clockNotice_);
  return out;
}

std::optional<qint64> EngineController::log(const QString& message) {
  if (message.isEmpty()) return std::nullopt;
  // A message equal to the last entry folds into it instead of adding a line, except for the first
  // message after a start. The returned serial is what logOutageAttempt remembers.
  const bool fold = !foldBarrier_ && !activity_.entries().isEmpty() && activity_.entries().last().message == message;
  const qint64 serial = activity_.add(message, nowLocal(), fold);
  foldBarrier_ = false;
  return serial;
}

void EngineController::logOutageAttempt(const QString& message) {
  // Each channel retries on its own rhythm, so their lines interleave with each other and with
  // whatever else happens; one entry that counts the attempts keeps the log readable.
  if (outageEntry_ && activity_.foldInto(*outageEntry_, nowLocal())) return;
  outageEntry_ = log(desktopWording(message));
}

// Only a zone's new or changed error message is logged, matched by zoneId, so repeated status
// events with the same error add nothing.
void EngineController::logZoneErrors(const QList<ZoneStatus>& before, const QList<ZoneStatus>& after) {
  for (const auto& zone : after) {
    if (!zone.errorMessage || zone.errorMessage->isEmpty()) continue;
    const auto previous =
        std::find_if(before.begin(), before.end(), [&](const ZoneStatus& z) { return z.zoneId == zone.zoneId; });
    if (previous != before.end() && previous->errorMessage == zone.errorMessage) continue;
    log(QStringLiteral("%1: %2").arg(zone.name, zone.errorReason()));
  }
}

// The outage starts with the first failing channel and ends only when every failing channel is
// back. For example, sync fails at t0 and heartbeat at t1, so the outage runs from t0. If sync
// recovers, it still runs from t0, and it ends once heartbeat recovers.
void EngineController::connectionSeen(const QString& channel, bool connected) {
  if (connected) {
    failingChannels_.remove(channel);
    if (failingChannels_.isEmpty()) unreachableSince_.reset();
    return;
  }
  failingChannels_.insert(channel);
  if (!unreachableSince_) unreachableSince_ = options_.now();
}

void EngineController::clearConnections() {
  syncConnected_ = heartbeatConnected_ = false;
  failingChannels_.clear();
  unreachableSince_.reset();
  // Forgetting the outage entry makes the next outage start its own line instead of folding into
  // an old one.
  outageEntry_.reset();
}

void EngineController::markDirty() {
  dirty_ = true;
  notify();
}

void EngineController::clearActivity() { activity_.clear(); }

void EngineController::clearError() {
  if (error_.isEmpty()) return;
  error_.clear();
  notify();
}

void EngineController::logActivity(const QString& message) { log(message); }

void EngineController::setRestartPending(bool pending) {
  // Asking for the state already in force does nothing, so no lifecycle event is sent twice.
  if (restartPending() == pending) return;
  move(pending ? EngineLifecycle::Event::RestartScheduled : EngineLifecycle::Event::RestartCancelled);
  notify();
}

QFuture<void> EngineController::start() {
  const bool canStart = lifecycle_ == Lifecycle::Stopped || lifecycle_ == Lifecycle::RestartWaiting;
  // Unconfigured, already running, busy or unsaved settings each make start a no-op that completes
  // at once.
  if (!configured_ || !canStart || busy_ || dirty_) return readyVoid();
  stopRequested_ = false;
  // The previous run's zones, notes and connection state are cleared, so nothing from it is shown
  // as current while the new engine comes up.
  foldBarrier_ = true;
  busy_ = true;
  error_.clear();
  zones_.clear();
  configError_.clear();
  bufferNote_.clear();
  clearConnections();
  lastStatusAt_.reset();
  move(EngineLifecycle::Event::StartRequested);
  notify();
  emit engineStarting();
  return bridge_->start().then(this, [this](Status started) {
    if (started) {
      move(EngineLifecycle::Event::Started);
      log(kStarted);
    } else {
      move(EngineLifecycle::Event::StartFailed);
      fail(started.error());
    }
    busy_ = false;
    notify();
    // engineStarted is emitted only after a successful start and only while the controller still
    // lives, since listeners may act on it at once.
    if (started && !disposed_) emit engineStarted();
  });
}

QFuture<void> EngineController::stop() {
  // While a restart is scheduled, stop cancels it instead of stopping an engine.
  if (restartPending() && !busy_) {
    emit restartCancelRequested();
    return readyVoid();
  }
  if (lifecycle_ != Lifecycle::Running || busy_) return readyVoid();
  stopRequested_ = true;
  busy_ = true;
  move(EngineLifecycle::Event::StopRequested);
  notify();
  return bridge_->stop().then(this, [this](Status stopped) {
    if (!stopped) fail(stopped.error());
    busy_ = false;
    // A stop that failed leaves no engine of this app either: the bridge has given up on it.
    move(EngineLifecycle::Event::StopFinished);
    clearConnections();
    notify();
  });
}

QFuture<void> EngineController::refresh() {
  if (busy_ || running()) return readyVoid();
  busy_ = true;
  error_.clear();
  notify();
  return bridge_->inspect().then(this, [this](Outcome<QJsonObject> reply) {
    // A transport failure and a reply that does not fit both end in fail. Only a fully applied
    // inspection clears dirty_.
    Status inspected = reply ? applyInspection(*reply) : Status(failure(reply.error()));
    if (inspected) {
      dirty_ = false;
    } else {
      fail(inspected.error());
    }
    busy_ = false;
    notify();
  });
}

Status EngineController::applyInspection(const QJsonObject& reply) {
  const QJsonValue protocol = reply.value(QLatin1String("protocol"));
  // Only protocol 1 is understood; any other value, or a missing one, means the executable does
  // not match.
  if (!protocol.isDouble() || protocol.toDouble() != 1.0) return failure(kIncompatibleProgram);

  // Every member is read before anything changes, so a reply of the wrong shape leaves the state
  // as it was instead of half updated.
  auto version = optionalText(reply, "version", QStringLiteral("—"));
  auto capabilities = optionalStrings(reply, "capabilities", false);
  auto drivers = optionalStrings(reply, "drivers", true);
  auto driverError = optionalText(reply, "driver_error");
  auto configurationError = optionalText(reply, "configuration_error");
  const QJsonValue dataDirectory = reply.value(QLatin1String("data_directory"));
  std::optional<EngineSettings> settings;
  const QJsonValue settingsValue = reply.value(QLatin1String("settings"));
  if (settingsValue.isObject()) {
    auto parsed = EngineSettings::fromJson(settingsValue.toObject());
    if (!parsed) return failure(parsed.error());
    settings = *parsed;
  }
  if (!version || !capabilities || !drivers || !driverError || !configurationError ||
      (!absent(dataDirectory) && !dataDirectory.isString())) {
    return failure(kIncompatibleProgram);
  }

  version_ = *version;
  capabilities_ = QSet<QString>(capabilities->begin(), capabilities->end());
  drivers_ = *drivers;
  // A missing or non-boolean configured reads as false.
  configured_ = reply.value(QLatin1String("configured")).toBool(false);
  if (reply.value(QLatin1String("running")).toBool(false)) {
    move(EngineLifecycle::Event::FoundElsewhere);
  } else {
    move(configured_ ? EngineLifecycle::Event::FoundStopped : EngineLifecycle::Event::FoundUnconfigured);
  }
  driverError_ = *driverError;
  if (settings) settings_ = *settings;
  // The configuration error is returned after the rest is applied, so settings and drivers update
  // while the caller still sees a failure.
  if (!reply.value(QLatin1String("configuration_error")).isUndefined() &&
      !reply.value(QLatin1String("configuration_error")).isNull()) {
    return failure(*configurationError);
  }
  return {};
}

QFuture<bool> EngineController::save(const EngineSettings& settings, const QString& token) {
  if (running() || runningElsewhere() || busy_) return ready(false);
  std::optional<QString> message = settings.validate();
  // A token is required only for the first configuration; later saves may leave it empty.
  if (!message && !configured_ && token.trimmed().isEmpty()) message = kTokenMissing;
  if (message) {
    fail(*message);
    return ready(false);
  }
  busy_ = true;
  error_.clear();
  notify();
  // configure and inspect are chained, and unwrap flattens the nested future. A failed configure
  // skips inspect and passes its own error to the last step.
  return bridge_->configure(settings, token.trimmed())
      .then(this,
            [this](Outcome<QJsonObject> saved) -> QFuture<Outcome<QJsonObject>> {
              if (!saved) return ready(saved);
              return bridge_->inspect();
            })
      .unwrap()
      .then(this, [this](Outcome<QJsonObject> reply) {
        Status done = reply ? applyInspection(*reply) : Status(failure(reply.error()));
        if (!done) {
          fail(done.error());
          busy_ = false;
          notify();
          return false;
        }
        dirty_ = false;
        log(kSaved);
        busy_ = false;
        notify();
        return true;
      });
}

QFuture<Status> EngineController::close() {
  // Marking the stop as requested makes the resulting exit event report requested = true to
  // listeners.
  stopRequested_ = true;
  return bridge_->stop();
}

QFuture<bool> EngineController::playback(const QString& zoneId, const QString& action, std::optional<QString> songId,
                                         std::optional<int> volume) {
  return sendAction(zoneId, action, std::move(songId), volume, false);
}

QFuture<bool> EngineController::executeEngineRequest(const EngineApiRequest& request) { return send(request, false); }

QFuture<bool> EngineController::playbackAlongside(const QString& zoneId, const QString& action,
                                                  std::optional<QString> songId) {
  return sendAction(zoneId, action, std::move(songId), std::nullopt, true);
}

QFuture<bool> EngineController::sendAction(const QString& zoneId, const QString& action, std::optional<QString> songId,
                                           std::optional<int> volume, bool alongside) {
  auto operation = operationFromWire(action);
  if (!operation) {
    fail(kUnknownOperation);
    return ready(false);
  }
  return send(EngineApiRequest{*operation, zoneId, std::move(songId), volume}, alongside);
}

QFuture<bool> EngineController::send(const EngineApiRequest& request, bool alongside) {
  if (auto message = request.validate()) {
    fail(*message);
    return ready(false);
  }
  const bool isStop = request.operation == EngineOperation::stop;
  // A stop may overtake one waiting request; anything else waits its turn.
  const bool blocked = !alongside && playbackPending() && !(isStop && !stopPending_);
  // These refusals return false without setting error_, as a control that is not yet usable would.
  if (lifecycle_ != Lifecycle::Running || !fresh() || blocked ||
      !capabilities_.contains(describe(request.operation).wireName) || !configError_.isEmpty()) {
    return ready(false);
  }

  const auto micros = duration_cast<microseconds>(options_.now().time_since_epoch()).count();
  // For example, "<microseconds>-7". sequence_ keeps two ids in the same microsecond apart.
  const QString id = QString::number(micros) + QLatin1Char('-') + QString::number(++sequence_);
  auto waiter = std::make_shared<Completer<Outcome<QJsonObject>>>();
  requests_.insert(id, waiter);
  if (isStop) stopPending_ = true;
  error_.clear();
  notify();

  // Holding a weak pointer means the timer does not keep the waiter alive once the request has
  // finished and left requests_.
  QTimer::singleShot(options_.requestTimeout, this, [weak = std::weak_ptr(waiter)] {
    if (auto w = weak.lock()) w->complete(failure(kNotConfirmed));
  });
  auto line = request.toJson(id, appliedConfigRevision_);  // validated above
  // If the line cannot be sent, the waiter completes at once with that error instead of waiting
  // for the timeout.
  bridge_->sendPlayback(*line).then(this, [waiter](Status sent) {
    if (!sent) waiter->complete(failure(sent.error()));
  });

  return waiter->future().then(this, [this, id, isStop, alongside](Outcome<QJsonObject> answer) {
    bool succeeded = false;
    // A request the app sent by itself (resuming the zones after a restart) that the engine's end
    // cut short is nobody's order: the end is in the log already, and the error line keeps what
    // the person should read.
    const bool unordered = cutShort_.remove(id) && alongside;
    if (!answer) {
      fail(answer.error());
    } else if (answer->value(QLatin1String("outcome")).toString() == QLatin1String("succeeded")) {
      succeeded = true;
    } else {
      const QJsonObject error = answer->value(QLatin1String("error")).toObject();
      // A result superseded while a stop is pending is the expected effect of that stop, not an
      // error to show.
      const bool overtaken =
          error.value(QLatin1String("code")).toString() == QLatin1String("command_superseded") && stopPending_;
      if (!overtaken && !unordered) {
        const QJsonValue message = error.value(QLatin1String("message"));
        QString text = absent(message) ? kRejected : message.toVariant().toString();
        // Output-failure codes get the desktop's wording for audio output problems instead of the
        // engine's text.
        if (isOutputFailureCode(error.value(QLatin1String("code")).toString())) text = outputFailureWords(text);
        fail(text);
      }
    }
    requests_.remove(id);
    // The stop slot is freed only here, after its answer, so send keeps refusing a second stop
    // until then.
    if (isStop) stopPending_ = false;
    notify();
    return succeeded;
  });
}

void EngineController::cancelPlayback() {
  // Completing a waiter runs its continuation at once, which edits `requests_`: work on a copy.
  const auto waiting = requests_.values();
  // Ids are marked before any waiter completes, because each completion runs send's continuation,
  // which reads cutShort_.
  for (const auto& id : requests_.keys()) cutShort_.insert(id);
  for (const auto& waiter : waiting) waiter->complete(failedResult(kClosedBeforeConfirming));
}

void EngineController::onEvent(const QJsonObject& event) {
  if (disposed_) return;
  // Read before handling, because an exit event resets stopRequested_.
  const bool requested = stopRequested_;
  if (Status handled = handleEvent(event); !handled) {
    fail(kIncompatibleEvent);
    return;
  }
  // Announced once the event is fully handled, so that listeners may start or send at once.
  const QString type = event.value(QLatin1String("type")).toString();
  if (type == QLatin1String("exit")) {
    // requested tells listeners whether this app asked for the end or the engine ended on its own.
    emit engineExited(static_cast<int>(event.value(QLatin1String("code")).toInteger()), requested);
  } else if (type == QLatin1String("status")) {
    emit statusReceived();
  } else if (type == QLatin1String("connection") &&
             event.value(QLatin1String("channel")).toString() == QLatin1String("sync")) {
    emit syncReported(syncConnected_);
  }
}

Status EngineController::handleEvent(const QJsonObject& event) {
  const auto bad = [] { return Status(failure(kIncompatibleEvent)); };
  const QString type = event.value(QLatin1String("type")).toString();

  if (type == QLatin1String("command_result")) {
    const QJsonValue result = event.value(QLatin1String("result"));
    if (!result.isObject()) return bad();
    const QJsonValue id = event.value(QLatin1String("request_id"));
    // Results for unknown ids, pending outcomes and waiters already completed, for example by the
    // timeout, are ignored.
    auto waiter = id.isString() ? requests_.value(id.toString()) : nullptr;
    const QJsonObject resultObject = result.toObject();
    if (waiter && !waiter->isCompleted() &&
        resultObject.value(QLatin1String("outcome")).toString() != QLatin1String("pending")) {
      waiter->complete(resultObject);
    }
  } else if (type == QLatin1String("log")) {
    auto message = optionalText(event, "message");
    if (!message) return bad();
    noteEngine(event.value(QLatin1String("code")).toString(), *message);
    logEngine(*message);
  } else if (type == QLatin1String("connection")) {
    auto message = optionalText(event, "message");
    auto channel = optionalText(event, "channel");
    if (!message || !channel) return bad();
    const bool isConnected = event.value(QLatin1String("connected")).toBool(false);
    if (*channel == QLatin1String("sync")) syncConnected_ = isConnected;
    if (*channel == QLatin1String("heartbeat")) heartbeatConnected_ = isConnected;
    // Taken before connectionSeen, so a move from an outage to no outage can be told apart from a
    // channel that was already up.
    const auto outageSince = unreachableSince_;
    connectionSeen(*channel, isConnected);
    if (!isConnected) {
      // An empty message is replaced by a generic pending text, because log drops empty messages.
      logOutageAttempt(message->isEmpty() ? QStringLiteral("Conexión pendiente.") : *message);
    } else if (outageSince && !unreachableSince_) {
      log(QStringLiteral("Conexión con el servidor recuperada tras %1.")
              .arg(outageLength(options_.now() - *outageSince)));
      outageEntry_.reset();
    }
  } else if (type == QLatin1String("status")) {
    const QJsonValue reportValue = event.value(QLatin1String("report"));
    if (!reportValue.isObject()) return bad();
    const QJsonObject report = reportValue.toObject();

    // Per-zone details are keyed by zone_id and merged into the report's entries. A zone without
    // details gets an empty object.
    QHash<QString, QJsonObject> details;
    const QJsonValue detailList = event.value(QLatin1String("zones"));
    if (!absent(detailList) && !detailList.isArray()) return bad();
    for (const auto& item : detailList.toArray()) {
      if (!item.isObject() || !item.toObject().value(QLatin1String("zone_id")).isString()) return bad();
      details.insert(item.toObject().value(QLatin1String("zone_id")).toString(), item.toObject());
    }

    QList<ZoneStatus> zones;
    const QJsonValue entries = report.value(QLatin1String("zones"));
    if (!absent(entries) && !entries.isArray()) return bad();
    for (const auto& item : entries.toArray()) {
      if (!item.isObject()) return bad();
      const QJsonObject entry = item.toObject();
      auto zone = ZoneStatus::fromJson(entry, details.value(entry.value(QLatin1String("zone_id")).toString()));
      if (!zone) return bad();
      zones.append(*zone);
    }

    // A report without a revision counts as revision 0.
    qint64 revision = 0;
    const QJsonValue revisionValue = report.value(QLatin1String("applied_config_revision"));
    if (!absent(revisionValue)) {
      auto n = wholeNumber(revisionValue);
      if (!n) return bad();
      revision = *n;
    }
    QString configError;
    const QJsonValue configErrorValue = report.value(QLatin1String("config_error"));
    if (!absent(configErrorValue)) {
      if (!configErrorValue.isObject()) return bad();
      auto message = optionalText(configErrorValue.toObject(), "message");
      if (!message) return bad();
      configError = *message;
    }

    QString bufferNote;
    const QJsonValue fallbackValue = event.value(QLatin1String("buffer_fallback"));
    if (!absent(fallbackValue)) {
      if (!fallbackValue.isObject()) return bad();
      const auto stored = wholeNumber(fallbackValue.toObject().value(QLatin1String("stored")));
      const auto used = wholeNumber(fallbackValue.toObject().value(QLatin1String("used")));
      if (!stored || !used) return bad();
      bufferNote = QStringLiteral("El driver no admite el buffer de %1 frames; se usa el suyo (%2 frames)")
                       .arg(*stored)
                       .arg(*used);
    }

    // Compared against the old zones before they are replaced, so only new errors are logged.
    logZoneErrors(zones_, zones);
    zones_ = zones;
    bufferNote_ = bufferNote;
    appliedConfigRevision_ = revision;
    configError_ = configError;
    // Freshness moves only once the whole status has been read, so a malformed status leaves the
    // old one aging.
    lastStatusAt_ = options_.now();
  } else if (type == QLatin1String("startup_error")) {
    auto message = optionalText(event, "message");
    auto code = optionalText(event, "code");
    if (!message || !code) return bad();
    emit startupRefused(*code, *message);
  } else if (type == QLatin1String("exit")) {
    auto code = wholeNumber(event.value(QLatin1String("code")));
    if (!code) return bad();
    // An exit also clears every engine notice, so nothing from the ended run stays on screen.
    move(EngineLifecycle::Event::Exited);
    clearConnections();
    journalNotice_.clear();
    clockNotice_.clear();
    configNotice_.clear();
    stopRequested_ = false;
    // A non-zero code sets the error line; code 0 leaves error_ as it was.
    if (*code != 0) error_ = kEndedWithError;
    log(QStringLiteral("Motor cerrado (código %1).").arg(*code));
    // Last, so that a waiting request's own message is what the user finally reads.
    cancelPlayback();
  }
  // Event types not listed above are accepted without change and still lead to a notify.
  notify();
  return {};
}

QFuture<void> EngineController::dispose() {
  // Repeated calls do nothing, so the destructor and an explicit dispose can both run.
  if (disposed_) return readyVoid();
  disposed_ = true;
  stopRequested_ = true;
  cancelPlayback();
  timer_.stop();
  disconnect(subscription_);
  // Errors of the last stop have nowhere to go: the app is closing.
  return bridge_->dispose().then(this, [](Status) {});
}

}  // namespace lirato::desktop
