// The XDG stand-in for the Run value: an autostart entry that desktop sessions following the XDG
// autostart rules start at logon.

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "services/autostart.hpp"
#include "views/design/appearance_storage_io.hpp"

namespace lirato::desktop {
namespace {

const QString kEntryName = QStringLiteral("liratosound.desktop");

// One argument of an Exec line: quoted, with the characters the entry format reserves escaped,
// then escaped once more as every text value of the entry is; a literal "%" is doubled.
QString execArgument(const QString& argument) {
  QString quoted;
  for (const QChar c : argument) {
    if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\')) {
      quoted += QLatin1Char('\\');
    }
    quoted += c;
  }
  quoted.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
  quoted.replace(QLatin1Char('%'), QStringLiteral("%%"));
  return QLatin1Char('"') + quoted + QLatin1Char('"');
}

}  // namespace

Outcome<QString> xdgAutostartFolder() {
  const QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
  if (!config.isEmpty() && QDir::isAbsolutePath(config)) return config + QStringLiteral("/autostart");
  const QString home = qEnvironmentVariable("HOME");
  if (home.isEmpty()) return failure(kNoPreferencesFolder);
  return home + QStringLiteral("/.config/autostart");
}

QString XdgAutostart::entryPath() const { return preferencesPath(folder_, kEntryName); }

Outcome<QString> XdgAutostart::entryText(const QString& program) {
  // A line break or another control character would end the line and change the entry.
  for (const QChar c : program) {
    if (c.category() == QChar::Other_Control) {
      return failure(QStringLiteral("La ruta de la aplicación no se puede usar para el inicio automático."));
    }
  }
  return QStringLiteral(
             "[Desktop Entry]\n"
             "Type=Application\n"
             "Name=LiratoSound\n"
             "Comment=Música de fondo por zonas\n"
             "Exec=%1 %2\n"
             "Terminal=false\n"
             "X-GNOME-Autostart-enabled=true\n")
      .arg(execArgument(program), kAutostartArguments);
}

Outcome<bool> XdgAutostart::enabled() const { return QFileInfo::exists(entryPath()); }

Status XdgAutostart::enable() {
  auto text = entryText(program_);
  if (!text) return failure(text.error());
  return storePreferenceFile(folder_, kEntryName, text->toUtf8());
}

Status XdgAutostart::disable() {
  QFile entry(entryPath());
  if (!entry.exists() || entry.remove()) return {};
  return failure(entryPath() + QStringLiteral(": ") + entry.errorString());
}

std::unique_ptr<Autostart> createPlatformAutostart() {
  auto folder = xdgAutostartFolder();
  return std::make_unique<XdgAutostart>(folder ? *folder : QString(), QCoreApplication::applicationFilePath());
}

}  // namespace lirato::desktop
