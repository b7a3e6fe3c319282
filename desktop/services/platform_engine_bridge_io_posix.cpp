/*
 * On POSIX: the engine file beside the app, started without extra preparation.
 */
#include "services/platform_engine_bridge_io.hpp"

namespace lirato::desktop {

QString enginePathBeside(const QString& appFolder) { return appFolder + QStringLiteral("/engine"); }

void prepareEngineProcess(QProcess&) {}

}  // namespace lirato::desktop
