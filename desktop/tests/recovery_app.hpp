#pragma once
// The app's side of the output-recovery programs: the unattended switches that heal a lost
// output, and an engine configured for an ASIO interface and started.

#include <QString>
#include <memory>

#include "controllers/engine_controller.hpp"
#include "controllers/engine_supervisor.hpp"
#include "controllers/unattended_controller.hpp"
#include "models/engine_settings.hpp"
#include "services/autostart.hpp"
#include "services/unattended_store.hpp"
#include "test_support.hpp"

namespace lirato::desktop::testing {

// The unattended switches with "restart the engine" and "resume the zones" on; their files live
// under `home`.
inline std::unique_ptr<UnattendedController> healingSwitches(EngineController* controller, const QString& home) {
  auto unattended = std::make_unique<UnattendedController>(
      controller, std::make_shared<UnattendedStore>(home + QStringLiteral("/Lirato")),
      std::make_unique<XdgAutostart>(home + QStringLiteral("/autostart"), QStringLiteral("/opt/lirato/desktop")),
      std::make_unique<QtOneShotTimer>());
  unattended->setRestartEngine(true);
  unattended->setResumeZones(true);
  return unattended;
}

// Stores the ASIO output of `driver` (256-frame buffers) and the server of the simulator's ready
// line, then starts the engine. Empty when all of it went through, else what did not.
inline QString configureAndStart(EngineController& controller, const QJsonObject& ready, const QString& driver,
                                 int sampleRate, int channels, int limitMs) {
  if (!finish(controller.refresh(), limitMs)) return QStringLiteral("the engine's settings were not read");
  EngineSettings s;
  s.server = ready.value("server").toString();
  s.backend = QStringLiteral("asio");
  s.asioDriver = driver;
  s.sampleRate = sampleRate;
  s.bufferSize = 256;
  s.channels = channels;
  auto saved = controller.save(s, ready.value("token").toString());
  if (!finish(saved, limitMs)) return QStringLiteral("the settings were not saved in time");
  if (!saved.result()) return controller.error().isEmpty() ? QStringLiteral("the settings were refused") : controller.error();
  if (!finish(controller.start(), limitMs)) return QStringLiteral("the engine did not start in time");
  return {};
}

}  // namespace lirato::desktop::testing
