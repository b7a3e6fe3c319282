/*
 * Turns the unattended switches into actions. Settings come from the store, the logon switch from
 * the system's autostart entry, and the crash-restart registration follows that switch. This
 * object owns an EngineSupervisor, enabled by the restart switch, and a ZoneResume, which asks the
 * supervisor whether the output is still being recovered. Setters write through store() first and
 * then apply only what was actually saved. A one-second tick refreshes the countdown while a
 * restart waits.
 */
#include "controllers/unattended_controller.hpp"

#include <QPointer>

namespace lirato::desktop {

UnattendedController::UnattendedController(EngineController* controller, std::shared_ptr<UnattendedStore> store,
                                           std::unique_ptr<Autostart> autostart,
                                           std::unique_ptr<OneShotTimer> restartTimer, EngineSupervisorOptions options,
                                           QObject* parent)
    : QObject(parent), controller_(controller), store_(std::move(store)), autostart_(std::move(autostart)) {
  settings_ = store_->readSettings();
  // An entry that cannot be read leaves the switch at its default, off.
  if (auto on = autostart_->enabled()) startWithSystem_ = *on;
  restartRegistration_ = createPlatformRestartRegistration();
  // Needs restartRegistration_ from the line above.
  followStartWithSystem();
  supervisor_ = std::make_unique<EngineSupervisor>(controller_, std::move(restartTimer), std::move(options));
  supervisor_->setEnabled(settings_.restartEngine);
  resume_ = std::make_unique<ZoneResume>(controller_, store_, settings_.resumeZones);
  // resume_ is declared after supervisor_, so it is destroyed first and never calls through a
  // dangling pointer.
  resume_->setOutputDown([sup = supervisor_.get()] { return sup->recoveringOutput(); });
  tick_.setInterval(1000);
  connect(&tick_, &QTimer::timeout, this, &UnattendedController::changed);
  // The tick runs only while a restart waits; each timeout re-emits changed so restartNote is read
  // again.
  connect(supervisor_.get(), &EngineSupervisor::changed, this, [this] {
    if (supervisor_->waiting()) {
      tick_.start();
    } else {
      tick_.stop();
    }
    emit changed();
  });
}

QString UnattendedController::restartNote() const {
  // A refused start waits an hour or for a change: its own note says so.
  if (!supervisor_->waiting() || !supervisor_->refusal().isEmpty()) return {};
  const auto left = supervisor_->remaining();
  // Zero left while the attempt is still blocked (busy controller, unsaved edits) shows as
  // pending, not "0 s".
  if (left.count() <= 0) return QStringLiteral("Reinicio automático pendiente");
  // Rounds up, so 7001 ms left shows as 8 s and 1 ms as 1 s.
  return QStringLiteral("Reinicio automático en %1 s").arg((left.count() + 999) / 1000);
}

QString UnattendedController::refusalNote() const { return supervisor_->refusal(); }

void UnattendedController::setStartWithSystem(bool on) {
  Status changedEntry = on ? autostart_->enable() : autostart_->disable();
  if (!changedEntry) {
    message_ = QStringLiteral("No se pudo cambiar el inicio automático: %1").arg(changedEntry.error());
    controller_->logActivity(message_);
  } else {
    message_.clear();
  }
  auto now = autostart_->enabled();
  // If the entry cannot be read back, the previous value stands.
  startWithSystem_ = now ? *now : startWithSystem_;
  followStartWithSystem();
  emit changed();
}

void UnattendedController::setRestartRegistration(std::unique_ptr<RestartRegistration> registration) {
  restartRegistration_ = std::move(registration);
  followStartWithSystem();
  emit changed();
}

void UnattendedController::followStartWithSystem() {
  // The registration reuses the logon arguments, so the system relaunches the app as it would at
  // logon.
  auto done = startWithSystem_ ? restartRegistration_->enable(kAutostartArguments.toStdWString())
                               : restartRegistration_->disable();
  if (!done) {
    // The logon entry stands either way; only the restart after a crash is missing.
    message_ =
        QStringLiteral("No se pudo registrar el reinicio tras un fallo: %1").arg(QString::fromStdWString(done.error()));
    controller_->logActivity(message_);
  }
}

void UnattendedController::setStartEngineOnOpen(bool on) {
  UnattendedSettings next = settings_;
  next.startEngineOnOpen = on;
  store(next);
}

void UnattendedController::setRestartEngine(bool on) {
  UnattendedSettings next = settings_;
  next.restartEngine = on;
  store(next);
  // Reads settings_, not `on`, so a failed write leaves the supervisor as it was.
  supervisor_->setEnabled(settings_.restartEngine);
}

void UnattendedController::setResumeZones(bool on) {
  UnattendedSettings next = settings_;
  next.resumeZones = on;
  store(next);
  resume_->setEnabled(settings_.resumeZones);
}

void UnattendedController::store(UnattendedSettings next) {
  // An unchanged value writes nothing, emits nothing and keeps any earlier message.
  if (next == settings_) return;
  // A switch that cannot be remembered stays as it was: the next start would not honour it.
  if (Status written = store_->writeSettings(next); !written) {
    message_ = QStringLiteral("No se pudo guardar el ajuste: %1").arg(written.error());
    controller_->logActivity(message_);
  } else {
    settings_ = next;
    message_.clear();
  }
  emit changed();
}

void UnattendedController::openWith(QFuture<void> firstInspection, bool forced) {
  // Run on the controller, which outlives this object.
  firstInspection.then(controller_, [self = QPointer<UnattendedController>(this), forced] {
    // The QPointer skips the start if this object was destroyed before the inspection finished.
    if (!self || (!forced && !self->settings_.startEngineOnOpen)) return;
    EngineController* c = self->controller_;
    // Skipped silently: startedOnOpen is emitted only when a start is actually issued.
    if (!c->configured() || c->running() || c->runningElsewhere() || c->busy()) return;
    emit self->startedOnOpen();
    c->start();
  });
}

}  // namespace lirato::desktop
