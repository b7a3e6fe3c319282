#pragma once
// The platform's part of remembering the theme: the user's preferences folder, a file written
// through to disk, and the replacement of one file by another in a single step.

#include <QByteArray>
#include <QString>

#include "services/async_result.hpp"

namespace lirato::desktop {

inline const QString kNoPreferencesFolder = QStringLiteral("No se encuentra la carpeta de preferencias del usuario.");

// The app's preferences folder ("Lirato" in the user's settings folder), from the environment.
Outcome<QString> preferencesFolder();
// `folder` joined with `name` by the platform's separator.
QString preferencesPath(const QString& folder, const QString& name);
// Creates or truncates `path`, writes `bytes` and flushes them to the disk.
Status writeFileThrough(const QString& path, const QByteArray& bytes);
// Moves `from` onto `to`, replacing `to` at once: readers see the old file or the new one.
Status replaceFile(const QString& from, const QString& to);
// Stores `bytes` as the file `name` of `folder` (made with its parents when missing): written to
// `name` + ".tmp", flushed and moved into place, so an interrupted write leaves the old file whole.
Status storePreferenceFile(const QString& folder, const QString& name, const QByteArray& bytes);

}  // namespace lirato::desktop
