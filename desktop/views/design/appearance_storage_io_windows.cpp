/*
 * Windows side of the preference storage: it finds the preferences folder from the environment,
 * joins paths with backslashes, writes a file flushed to disk, and moves one file over another.
 * Failures carry the path plus the system's message for the error code. storePreferenceFile calls
 * writeFileThrough on a temporary file and then replaceFile onto the target.
 */
#include <windows.h>

#include <QDir>
#include <QtGlobal>
#include <string>

#include "views/design/appearance_storage_io.hpp"

namespace lirato::desktop {
namespace {

// Builds "what: message". FormatMessageW allocates the text buffer itself, so it is released with
// LocalFree. When no text exists for the code, the bare number is used.
QString windowsError(const QString& what, DWORD code) {
  wchar_t* text = nullptr;
  FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                 code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  QString message = text ? QString::fromWCharArray(text).trimmed() : QString::number(code);
  if (text) LocalFree(text);
  return what + QStringLiteral(": ") + message;
}

std::wstring native(const QString& path) { return QDir::toNativeSeparators(path).toStdWString(); }

}  // namespace

Outcome<QString> preferencesFolder() {
  // APPDATA, or only when it is not set at all, USERPROFILE; an empty value is not looked past.
  QString base;
  if (qEnvironmentVariableIsSet("APPDATA")) {
    base = qEnvironmentVariable("APPDATA");
  } else if (qEnvironmentVariableIsSet("USERPROFILE")) {
    base = qEnvironmentVariable("USERPROFILE");
  } else {
    return failure(kNoPreferencesFolder);
  }
  if (base.isEmpty()) return failure(kNoPreferencesFolder);
  return base + QStringLiteral("\\Lirato");
}

QString preferencesPath(const QString& folder, const QString& name) { return folder + QLatin1Char('\\') + name; }

Status writeFileThrough(const QString& path, const QByteArray& bytes) {
  HANDLE h =
      CreateFileW(native(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return failure(windowsError(path, GetLastError()));
  DWORD written = 0;
  // A short write counts as failure. FlushFileBuffers runs only after a complete write.
  BOOL ok = WriteFile(h, bytes.constData(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
            written == static_cast<DWORD>(bytes.size()) && FlushFileBuffers(h);
  // The error code is captured before CloseHandle, which could overwrite it.
  DWORD code = ok ? 0 : GetLastError();
  CloseHandle(h);
  if (!ok) return failure(windowsError(path, code));
  return {};
}

Status replaceFile(const QString& from, const QString& to) {
  // MOVEFILE_WRITE_THROUGH makes the call return only once the move has reached the disk.
  if (!MoveFileExW(native(from).c_str(), native(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return failure(windowsError(to, GetLastError()));
  }
  return {};
}

}  // namespace lirato::desktop
