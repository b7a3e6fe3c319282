/*
 * On Windows the platform autostart is a RunKeyAutostart over currentUserRunKey() and the app's
 * folder, not its file path.
 */
#include <QCoreApplication>

#include "services/autostart.hpp"

namespace lirato::desktop {

std::unique_ptr<Autostart> createPlatformAutostart() {
  return std::make_unique<RunKeyAutostart>(std::shared_ptr<RunKey>(currentUserRunKey()),
                                           QCoreApplication::applicationDirPath());
}

}  // namespace lirato::desktop
