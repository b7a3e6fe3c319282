#include "controllers/engine_supervisor.hpp"

#include <QPointer>
#include <algorithm>
#include <utility>

namespace lirato::desktop {
namespace {

using std::chrono::milliseconds;

QString wholeSeconds(milliseconds wait) { return QString::number((wait.count() + 999) / 1000); }

// An error text as a clause of a log line that goes on after it.
QString clause(QString text) {
  text = text.trimmed();
  while (text.endsWith(QLatin1Char('.'))) text.chop(1);
  return text;
}

}  // namespace

QtOneShotTimer::QtOneShotTimer() {
  timer_.setSingleShot(true);
  QObject::connect(&timer_, &QTimer::timeout, [this] {
    if (fire_) fire_();
  });
}

void QtOneShotTimer::start(milliseconds delay, std::function<void()> fire) {
  fire_ = std::move(fire);
  timer_.start(delay);
}

EngineSupervisor::EngineSupervisor(EngineController* controller, std::unique_ptr<OneShotTimer> timer,
                                   EngineSupervisorOptions options, QObject* parent)
    : QObject(parent), controller_(controller), timer_(std::move(timer)), options_(std::move(options)) {
  connect(controller_, &EngineController::engineStarted, this, &EngineSupervisor::onStarted);
  connect(controller_, &EngineController::engineExited, this, &EngineSupervisor::onExited);
  connect(controller_, &EngineController::statusReceived, this, &EngineSupervisor::onStatus);
  connect(controller_, &EngineController::restartCancelRequested, this, [this] { cancel(true); });
  connect(controller_, &EngineController::startupRefused, this,
          [this](const QString& code, const QString& message) { runRefusal_ = std::make_pair(code, message); });
  connect(controller_, &EngineController::saveFinished, this, &EngineSupervisor::onSaved);
}

EngineSupervisor::~EngineSupervisor() { timer_->stop(); }

void EngineSupervisor::setEnabled(bool enabled) {
  if (enabled_ == enabled) return;
  enabled_ = enabled;
  if (!enabled_) {
    recoveringOutput_ = false;
    cancel(true);
  }
  emit changed();
}

milliseconds EngineSupervisor::remaining() const {
  if (!deadline_) return milliseconds(0);
  return std::max(milliseconds(0), std::chrono::duration_cast<milliseconds>(*deadline_ - options_.now()));
}

milliseconds EngineSupervisor::waitAfter(int ends) const {
  // 2 s, 4 s, 8 s, ... for the second, third, fourth end; the doubling stops at the cap.
  milliseconds wait = options_.firstWait;
  for (int i = 1; i < ends && wait < options_.longestWait; ++i) wait *= 2;
  return std::min(wait, options_.longestWait);
}

void EngineSupervisor::onStarted() {
  startedAt_ = options_.now();
  runRefusal_.reset();
  if (deadline_) cancel(false);  // started by other means while a restart waited
}

void EngineSupervisor::onExited(int code, bool requested) {
  const auto now = options_.now();
  const milliseconds ran = startedAt_ ? std::chrono::duration_cast<milliseconds>(now - *startedAt_) : milliseconds(0);
  startedAt_.reset();
  const bool outputLost = std::exchange(outputStop_, false);
  if (!outputLost && requested) recoveringOutput_ = false;  // a person stopped it
  const auto refusal = std::exchange(runRefusal_, std::nullopt);
  refusalsInRow_ = refusal && refusal == lastRefusal_ ? refusalsInRow_ + 1 : (refusal ? 1 : 0);
  lastRefusal_ = refusal;
  // Whatever stopped the restarts before is over unless this end repeats it (below).
  const bool wasRefused = std::exchange(refused_, false);
  if (!enabled_ || (!outputLost && (requested || code == 0))) {
    if (wasRefused) emit changed();
    return;
  }
  if (refusal && refusalsInRow_ >= options_.sameRefusals) {
    // The same refusal again and again: a configuration it cannot load, a damaged journal, a
    // driver that is not installed. Starting it blindly changes nothing; a change might.
    refused_ = true;
    refusal_ = QStringLiteral("El motor no puede arrancar: %1. Se volverá a intentar al guardar la "
                              "configuración, al pulsar «Iniciar motor» o dentro de una hora.")
                   .arg(clause(refusal->second));
    controller_->logActivity(refusal_);
    arm(options_.refusedRetry, true);
    return;
  }
  if (ran >= options_.scheduleReset) endsInRow_ = 0;
  const milliseconds wait = endsInRow_ == 0 || ran >= options_.healthyRun ? milliseconds(0) : waitAfter(endsInRow_);
  ++endsInRow_;
  arm(wait);
}

void EngineSupervisor::onStatus() {
  const auto& zones = controller_->zones();
  const bool sounding = std::any_of(zones.begin(), zones.end(), [](const ZoneStatus& z) {
    return z.state == QLatin1String("playing") || z.state == QLatin1String("paused");
  });
  if (sounding && std::exchange(recoveringOutput_, false)) {
    // The waits that grew while the output was away were no crashes: the next end starts afresh.
    endsInRow_ = 0;
  }
  // An engine that runs has got past its start: a later refusal counts afresh.
  refusalsInRow_ = 0;
  lastRefusal_.reset();
  if (std::exchange(refused_, false)) emit changed();
  if (!enabled_ || outputStop_ || !controller_->running() || controller_->busy()) return;

  QString message;
  // After a loss, a fresh engine that cannot open the output either (the interface is still
  // unplugged, its server still down) fails its zones with the driver's own text: while nothing
  // sounds, that is the same outage going on.
  if (recoveringOutput_ && !sounding) {
    for (const auto& z : zones) {
      if (z.state == QLatin1String("error")) {
        message = QStringLiteral("La salida de audio sigue sin responder: %1. Reiniciando el motor.")
                      .arg(clause(z.errorMessage.value_or(z.label())));
        break;
      }
    }
  }
  for (const auto& z : zones) {
    if (!message.isEmpty()) break;
    if (auto lost = z.outputFailure()) {
      message = QStringLiteral("Salida de audio perdida: %1. Reiniciando el motor.").arg(clause(*lost));
    }
  }
  if (message.isEmpty()) return;
  recoveringOutput_ = true;
  outputStop_ = true;
  controller_->logActivity(message);
  // The end that follows is restarted as an unexpected one (onExited).
  controller_->stop();
}

void EngineSupervisor::onSaved(bool ok) {
  // A saved configuration is the change a refused start waits for: it is tried at once.
  if (!ok || !refused_ || !deadline_) return;
  refused_ = false;
  timer_->stop();
  deadline_ = options_.now();
  // Once the save has settled (its end is announced from inside its own continuation).
  QMetaObject::invokeMethod(this, [this] { attempt(); }, Qt::QueuedConnection);
}

void EngineSupervisor::arm(milliseconds wait, bool quiet) {
  deadline_ = options_.now() + wait;
  controller_->setRestartPending(true);
  if (wait > milliseconds(0)) {
    if (!quiet) controller_->logActivity(QStringLiteral("Reinicio automático en %1 s.").arg(wholeSeconds(wait)));
    timer_->start(wait, [this] { attempt(); });
    emit changed();
    return;
  }
  emit changed();
  attempt();
}

void EngineSupervisor::attempt() {
  if (!deadline_) return;
  if (controller_->running()) {
    cancel(false);
    return;
  }
  // A save, refresh or stop under way, or unsaved edits in the form: the restart waits for them.
  const bool blocked =
      controller_->busy() || controller_->dirty() || !controller_->configured() || controller_->runningElsewhere();
  if (blocked) {
    if (!idleWatch_) {
      idleWatch_ = connect(controller_, &EngineController::lifecycleChanged, this, [this] { attempt(); });
      idleSettingsWatch_ = connect(controller_, &EngineController::settingsChanged, this, [this] { attempt(); });
    }
    emit changed();
    return;
  }
  disconnect(idleWatch_);
  disconnect(idleSettingsWatch_);
  idleWatch_ = idleSettingsWatch_ = {};
  deadline_.reset();
  controller_->setRestartPending(false);
  controller_->logActivity(QStringLiteral("Reinicio automático del motor (intento %1).").arg(endsInRow_));
  emit changed();
  // Run on the controller, which outlives this object.
  controller_->start().then(controller_, [self = QPointer<EngineSupervisor>(this)] {
    if (!self || self->controller_->running() || !self->enabled_) return;
    // It did not start at all: as an end right at start, it waits its turn in the schedule.
    const milliseconds wait = self->waitAfter(self->endsInRow_);
    ++self->endsInRow_;
    self->arm(wait);
  });
}

void EngineSupervisor::cancel(bool logIt) {
  if (!deadline_) return;
  timer_->stop();
  disconnect(idleWatch_);
  disconnect(idleSettingsWatch_);
  idleWatch_ = idleSettingsWatch_ = {};
  deadline_.reset();
  controller_->setRestartPending(false);
  if (logIt) {
    recoveringOutput_ = false;
    refused_ = false;
    controller_->logActivity(QStringLiteral("Reinicio automático cancelado."));
    // A person took over: the next unexpected end is again restarted at once.
    endsInRow_ = 0;
  }
  emit changed();
}

}  // namespace lirato::desktop
