#include <windows.h>

#include <QDir>

#include "services/platform_engine_bridge_io.hpp"

namespace lirato::desktop {

QString enginePathBeside(const QString& appFolder) {
  return QDir::toNativeSeparators(appFolder) + QStringLiteral("\\engine.exe");
}

void prepareEngineProcess(QProcess& process) {
  // The engine is a console program; started from a windowed app it would open a console window.
  process.setCreateProcessArgumentsModifier(
      [](QProcess::CreateProcessArguments* args) { args->flags |= CREATE_NO_WINDOW; });
}

}  // namespace lirato::desktop
