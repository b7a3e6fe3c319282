/*
 * Windows logon start through the Run value, read, written and removed via the RunKey interface,
 * with the key's wide-text errors turned into failures. Whether the value exists, not what it
 * holds, decides whether the switch is on.
 */
#include "services/autostart.hpp"

namespace lirato::desktop {
namespace {

const std::wstring kRunValueName = L"LiratoSound";

QString fromWide(const std::wstring& text) { return QString::fromStdWString(text); }

}  // namespace

QString runValueData(const QString& folder) {
  QString windowsFolder = folder;
  windowsFolder.replace(QLatin1Char('/'), QLatin1Char('\\'));
  while (windowsFolder.endsWith(QLatin1Char('\\'))) windowsFolder.chop(1);
  // Slashes become backslashes and trailing ones are cut, so "C:/App/" gives
  // "\"C:\App\desktop.exe\" " followed by the autostart arguments.
  return QStringLiteral("\"%1\\desktop.exe\" ").arg(windowsFolder) + kAutostartArguments;
}

Outcome<bool> RunKeyAutostart::enabled() const {
  auto value = key_->read(kRunValueName);
  if (!value) return failure(fromWide(value.error()));
  // The read yields a value that may be absent; any present value counts as enabled, whatever its
  // data.
  return value->has_value();
}

Status RunKeyAutostart::enable() {
  if (auto written = key_->write(kRunValueName, runValueData(folder_).toStdWString()); !written) {
    return failure(fromWide(written.error()));
  }
  return {};
}

Status RunKeyAutostart::disable() {
  if (auto removed = key_->remove(kRunValueName); !removed) return failure(fromWide(removed.error()));
  return {};
}

}  // namespace lirato::desktop
