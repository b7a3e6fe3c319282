#pragma once
// The app's side of the output-recovery programs: the unattended switches that heal a lost
// output, and an engine configured for an ASIO interface and started.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTest>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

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
  if (!saved.result())
    return controller.error().isEmpty() ? QStringLiteral("the settings were refused") : controller.error();
  if (!finish(controller.start(), limitMs)) return QStringLiteral("the engine did not start in time");
  return {};
}

// Plays each zone's song through the app, then waits until `allPlay` holds and the app remembers
// every one of those zones for resuming. Empty when all of it happened, else what did not.
inline QString playAndRemember(EngineController& controller, UnattendedController& unattended,
                               const std::vector<std::pair<QString, QString>>& songs,
                               const std::function<bool()>& allPlay, int limitMs) {
  for (const auto& [zone, song] : songs) {
    auto played = controller.playback(zone, QStringLiteral("play"), song);
    if (!finish(played, limitMs)) return QStringLiteral("the play of zone %1 was not answered in time").arg(zone);
    if (!played.result()) return controller.error();
  }
  if (!QTest::qWaitFor(allPlay, limitMs)) return QStringLiteral("the zones did not all play");
  const auto remembered = [&] {
    return unattended.resume()->remembered().size() == static_cast<qsizetype>(songs.size());
  };
  if (!QTest::qWaitFor(remembered, limitMs)) return QStringLiteral("the app did not remember every zone");
  return {};
}

// A path on this machine as a Windows program under Wine sees it (drive Z: is the root).
inline QString windowsPath(const QString& path) {
  return QStringLiteral("Z:") + QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
}

// Writes at `path` the app's engine program for Windows tests: engine.exe of `windowsBin` run
// under Wine through `wineRun`, with the arguments it is given. False when it could not be written.
inline bool writeEngineUnderWine(const QString& path, const QString& wineRun, const QString& windowsBin) {
  QFile script(path);
  if (!script.open(QIODevice::WriteOnly)) return false;
  script.write(QStringLiteral("#!/bin/sh\nexec \"%1\" \"%2/engine.exe\" \"$@\"\n").arg(wineRun, windowsBin).toUtf8());
  script.close();
  return script.setPermissions(script.permissions() | QFileDevice::ExeOwner);
}

// Runs `program` to its end with its output forwarded (a program of the prefix's own, wine-env,
// or a Windows program through wine-run); its exit code, -1 when it did not end within `limitMs`
// or crashed.
inline int runToEnd(const QString& program, const QStringList& args, int limitMs) {
  QProcess p;
  p.setProcessChannelMode(QProcess::ForwardedChannels);
  p.start(program, args);
  if (!p.waitForFinished(limitMs)) {
    p.kill();
    p.waitForFinished();
    return -1;
  }
  return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

}  // namespace lirato::desktop::testing
