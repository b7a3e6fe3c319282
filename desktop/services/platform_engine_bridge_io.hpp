#pragma once
// The platform's part of running the engine: the program's file name beside the app, and how a
// child is prepared before it starts.

#include <QProcess>
#include <QString>

namespace lirato::desktop {

// Full path of the engine program in `appFolder` (the app's own, resolved folder).
QString enginePathBeside(const QString& appFolder);
// Last adjustments before the child starts (on Windows: no console window of its own).
void prepareEngineProcess(QProcess& process);

}  // namespace lirato::desktop
