/*
 * POSIX side of preference storage: finds the preferences folder from XDG_CONFIG_HOME or HOME,
 * writes a file and flushes it to disk, and renames one file onto another. Each step reports
 * errors as failures that carry the path and the system's error text.
 */
#include <fcntl.h>
#include <unistd.h>

#include <QFile>
#include <QtGlobal>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "views/design/appearance_storage_io.hpp"

namespace lirato::desktop {
namespace {

// Joins the path and strerror's text, e.g. "theme.json: Permission denied".
QString systemError(const QString& what, int code) {
  return what + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(code));
}

}  // namespace

Outcome<QString> preferencesFolder() {
  // The user's settings folder: XDG_CONFIG_HOME, or only when that is unset, HOME/.config. A
  // variable that is set but empty is a broken environment, not a reason to look elsewhere.
  QString base;
  if (qEnvironmentVariableIsSet("XDG_CONFIG_HOME")) {
    base = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (base.isEmpty()) return failure(kNoPreferencesFolder);
  } else if (qEnvironmentVariableIsSet("HOME")) {
    QString home = qEnvironmentVariable("HOME");
    if (home.isEmpty()) return failure(kNoPreferencesFolder);
    base = home + QStringLiteral("/.config");
  } else {
    return failure(kNoPreferencesFolder);
  }
  return base + QStringLiteral("/Lirato");
}

QString preferencesPath(const QString& folder, const QString& name) { return folder + QLatin1Char('/') + name; }

Status writeFileThrough(const QString& path, const QByteArray& bytes) {
  const QByteArray native = QFile::encodeName(path);
  // The 0600 mode applies only when the file is created; O_TRUNC empties an existing file first.
  int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return failure(systemError(path, errno));
  qsizetype written = 0;
  while (written < bytes.size()) {
    ssize_t n = ::write(fd, bytes.constData() + written, static_cast<size_t>(bytes.size() - written));
    // A signal interrupted the call before it wrote anything, so it is retried; short writes
    // advance `written` and loop.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // errno is saved first because close may overwrite it.
      int code = errno;
      ::close(fd);
      return failure(systemError(path, code));
    }
    written += n;
  }
  // Success is returned only after fsync has pushed the bytes to the disk.
  if (::fsync(fd) != 0) {
    int code = errno;
    ::close(fd);
    return failure(systemError(path, code));
  }
  if (::close(fd) != 0) return failure(systemError(path, errno));
  return {};
}

Status replaceFile(const QString& from, const QString& to) {
  // On POSIX, rename replaces an existing `to` in one step; a failure names the destination.
  if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0) {
    return failure(systemError(to, errno));
  }
  return {};
}

}  // namespace lirato::desktop
