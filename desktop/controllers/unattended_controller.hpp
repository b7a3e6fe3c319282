#pragma once
// The "Funcionamiento sin supervisión" switches and what they drive: starting the app at logon,
// starting the engine when the app opens, restarting it after an unexpected end, and resuming
// the zones after a restart. The switches are remembered in the preferences folder (starting at
// logon is the system's own entry); every one is off until the user turns it on.
//
// QML reads it as MainApp.unattended.

#include <QObject>
#include <QString>
#include <QTimer>
#include <memory>

#include "controllers/engine_controller.hpp"
#include "controllers/engine_supervisor.hpp"
#include "controllers/zone_resume.hpp"
#include "services/autostart.hpp"
#include "services/restart_registration.hpp"
#include "services/unattended_store.hpp"

namespace lirato::desktop {

class UnattendedController : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool startWithSystem READ startWithSystem NOTIFY changed)
  Q_PROPERTY(bool startEngineOnOpen READ startEngineOnOpen NOTIFY changed)
  Q_PROPERTY(bool restartEngine READ restartEngine NOTIFY changed)
  Q_PROPERTY(bool resumeZones READ resumeZones NOTIFY changed)
  // "Reinicio automático en 8 s" while a restart waits, else "".
  Q_PROPERTY(QString restartNote READ restartNote NOTIFY changed)
  // The engine refused to start the same way again and again: what is wrong and what to do.
  Q_PROPERTY(QString refusalNote READ refusalNote NOTIFY changed)
  // Whether this system starts the app again after it crashed or hung (see restartAfterCrash).
  Q_PROPERTY(bool restartAfterCrashSupported READ restartAfterCrashSupported NOTIFY changed)
  // Why the last switch could not be changed ("" when it could).
  Q_PROPERTY(QString message READ message NOTIFY changed)

 public:
  UnattendedController(EngineController* controller, std::shared_ptr<UnattendedStore> store,
                       std::unique_ptr<Autostart> autostart, std::unique_ptr<OneShotTimer> restartTimer,
                       EngineSupervisorOptions options = {}, QObject* parent = nullptr);

  bool startWithSystem() const { return startWithSystem_; }
  bool restartAfterCrashSupported() const { return restartRegistration_->supported(); }
  bool startEngineOnOpen() const { return settings_.startEngineOnOpen; }
  bool restartEngine() const { return settings_.restartEngine; }
  bool resumeZones() const { return settings_.resumeZones; }
  QString restartNote() const;
  QString refusalNote() const;
  const QString& message() const { return message_; }

  // The system's restart of the app after a crash follows the logon switch: on while the app
  // starts with the system (made again at every start, as it lasts as long as the process),
  // withdrawn when the switch goes off. The platform's registration is used unless replaced.
  void setRestartRegistration(std::unique_ptr<RestartRegistration> registration);

  EngineSupervisor* supervisor() const { return supervisor_.get(); }
  ZoneResume* resume() const { return resume_.get(); }

  Q_INVOKABLE void setStartWithSystem(bool on);
  Q_INVOKABLE void setStartEngineOnOpen(bool on);
  Q_INVOKABLE void setRestartEngine(bool on);
  Q_INVOKABLE void setResumeZones(bool on);

  // Once `firstInspection` (the app's first refresh) has finished: starts the engine when it is
  // configured, stopped and not running elsewhere, and either the switch is on or `forced` (the
  // --start-engine option). Emits startedOnOpen when it does.
  void openWith(QFuture<void> firstInspection, bool forced);

 signals:
  void changed();
  void startedOnOpen();

 private:
  void store(UnattendedSettings next);
  void followStartWithSystem();

  EngineController* controller_;
  std::shared_ptr<UnattendedStore> store_;
  std::unique_ptr<Autostart> autostart_;
  std::unique_ptr<RestartRegistration> restartRegistration_;
  UnattendedSettings settings_;
  bool startWithSystem_ = false;
  QString message_;
  std::unique_ptr<EngineSupervisor> supervisor_;
  std::unique_ptr<ZoneResume> resume_;
  // Lets the restart note count down while a restart waits.
  QTimer tick_;
};

}  // namespace lirato::desktop
