#pragma once
// The app's own typefaces, carried in its resources so that it reads the same on Windows, under
// Wine and on Linux whatever fonts the machine has: Inter for every text, and Noto Sans Mono for
// the activity log wherever its "Consolas" is not installed (Windows has it; Wine and Linux do not).

#include <QString>
#include <QStringList>
#include <expected>

namespace lirato::desktop {

struct AppTypeface {
  QString uiFamily;    // the family every text of the app uses
  QString monoFamily;  // what the activity log's face falls back to
};

// The face files in the resources: the UI family's weights, then the monospace face.
QStringList appTypefaceFiles();

// Adds `files` to the application's font database (a QGuiApplication must exist). Fails with the
// file that could not be read; the app then keeps the platform's fonts.
std::expected<AppTypeface, QString> loadAppTypeface(const QStringList& files = appTypefaceFiles());

// Makes the UI family the application's font (Qt Quick texts and controls start from it) and the
// monospace face the stand-in for `logFamily` where that family is missing.
void useAppTypeface(const AppTypeface& typeface, const QString& logFamily = QStringLiteral("Consolas"));

}  // namespace lirato::desktop
