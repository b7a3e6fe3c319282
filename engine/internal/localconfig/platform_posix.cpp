// POSIX stand-ins for the Windows facilities of the configuration store: an owner-only folder
// in place of the protected DACL, flock in place of an unshared CreateFile, rename + fsync in
// place of MoveFileEx with write-through, termios in place of the console mode.

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>

#include "base/file.hpp"
#include "base/format.hpp"
#include "localconfig/platform.hpp"
#include "localconfig/store.hpp"

namespace lirato::localconfig::platform {

namespace {

// The errno passed in must be captured before any other call can change it, as lockFile does
// before close.
Error sysError(std::string_view op, const fs::path& path, int err) {
  return Error(format("%s %s: %s", op, path.string(), std::strerror(err)));
}

// Keeps "unset" (nullopt) apart from "set but empty", which dataRoot treats differently.
std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

}  // namespace

// Order: ProgramData if set, where even an empty value is an error; else XDG_DATA_HOME, where an
// empty value is skipped; else HOME plus .local/share. For example, with only HOME=/home/u set the
// result is /home/u/.local/share. Every rejection uses the same notAbsolute text.
Result<fs::path> dataRoot() {
  const Error notAbsolute("ProgramData no contiene una ruta absoluta");
  // ProgramData wins whenever it is set, as on Windows; otherwise the user's data folder.
  if (auto pd = env("ProgramData")) {
    if (pd->empty() || !fs::path(*pd).is_absolute()) return fail(notAbsolute);
    return fs::path(*pd);
  }
  if (auto xdg = env("XDG_DATA_HOME"); xdg && !xdg->empty()) {
    if (!fs::path(*xdg).is_absolute()) return fail(notAbsolute);
    return fs::path(*xdg);
  }
  auto home = env("HOME");
  if (!home || home->empty() || !fs::path(*home).is_absolute()) return fail(notAbsolute);
  return fs::path(*home) / ".local" / "share";
}

// Builds the path one component at a time, so "/a/b" tries "/", "/a" and "/a/b". An entry that
// already exists, of any kind, counts as done and keeps its mode; only new folders get 0700 (less
// the umask). Prepare's later inspect is what checks the last one is a folder.
Error createFolder(const fs::path& dir) {
  fs::path partial;
  for (const auto& part : dir) {
    partial /= part;
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return sysError("mkdir", partial, errno);
  }
  return {};
}

// lstat reports a link as itself. A missing entry is an all-false FolderInfo rather than an error;
// other lstat errors fail.
Result<FolderInfo> inspect(const fs::path& dir) {
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) {
    if (errno == ENOENT) return FolderInfo{};
    return fail(sysError("lstat", dir, errno));
  }
  return FolderInfo{true, S_ISDIR(st.st_mode), S_ISLNK(st.st_mode)};
}

// O_NOFOLLOW with O_DIRECTORY makes a link or a non-folder fail to open. The owner check and the
// chmod both go through this descriptor, so they act on the object that was opened. Masking with
// 07777 counts the setuid, setgid and sticky bits: 0755 or 01700 is changed to 0700, while 0700
// skips fchmod.
Error restrictToOwner(const fs::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return sysError("open", dir, errno);
  struct stat st {};
  Error err;
  if (::fstat(fd, &st) != 0) {
    err = sysError("stat", dir, errno);
  } else if (st.st_uid != ::geteuid()) {
    // Only the user who prepared the folder may take it over again.
    err = Error(format("%s pertenece a otro usuario (uid %d)", dir.string(), static_cast<std::int64_t>(st.st_uid)));
  } else if ((st.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) != 0) {
    err = sysError("chmod", dir, errno);
  }
  ::close(fd);
  return err;
}

Result<std::intptr_t> lockFile(const fs::path& path) {
  auto h = files::openRegular(path, files::Mode::Lock);
  if (!h) return fail(Error(format("open %s: %s", path.string(), h.error().text())));
  const int fd = static_cast<int>(*h);
  // LOCK_NB makes a second instance fail at once instead of waiting for the first to exit.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int e = errno;
    ::close(fd);
    return fail(sysError("lock", path, e));
  }
  return static_cast<std::intptr_t>(fd);
}

// Closing the descriptor drops the flock; there is no separate unlock step.
void unlockFile(std::intptr_t handle) { ::close(static_cast<int>(handle)); }

// A random number replaces the '*', so "config-*.tmp" becomes something like "config-2718281.tmp".
// O_EXCL guarantees a new file; a name clash retries, for at most 100 attempts.
Result<fs::path> writeTemp(const fs::path& dir, const std::string& pattern, const std::string& data) {
  std::random_device rd;
  const auto star = pattern.find('*');
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path path = dir / (pattern.substr(0, star) + std::to_string(rd()) + pattern.substr(star + 1));
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return fail(sysError("open", path, errno));
    }
    std::size_t done = 0;
    Error err;
    // Loops over short writes and retries writes interrupted by a signal.
    while (done < data.size()) {
      const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        err = sysError("write", path, errno);
        break;
      }
      done += static_cast<std::size_t>(n);
    }
    // fsync runs before close so the contents are on disk before any rename. On any failure the
    // temp file is unlinked.
    if (!err && ::fsync(fd) != 0) err = sysError("sync", path, errno);
    if (::close(fd) != 0 && !err) err = sysError("close", path, errno);
    if (err) {
      ::unlink(path.c_str());
      return fail(err);
    }
    return path;
  }
  return fail(Error(format("crear temporal en %s: demasiados intentos", dir.string())));
}

Error moveReplace(const fs::path& source, const fs::path& target) {
  if (::rename(source.c_str(), target.c_str()) != 0) return sysError("rename", source, errno);
  // The rename is durable only once the folder entry itself is on disk.
  const fs::path dir = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return sysError("open", dir, errno);
  Error err;
  if (::fsync(fd) != 0) err = sysError("sync", dir, errno);
  ::close(fd);
  return err;
}

void removeFile(const fs::path& path) { ::unlink(path.c_str()); }

namespace {

// The terminal settings to put back if a signal ends the process while echo is off.
struct termios gSavedTermios;
// Set only after echo is actually off and cleared after it is restored, so the handler restores
// the terminal only when needed.
volatile sig_atomic_t gEchoOff = 0;

// Restores the terminal, then re-raises with the default action so the process still ends the
// usual way for that signal.
extern "C" void restoreEchoAndReraise(int sig) {
  if (gEchoOff) ::tcsetattr(STDIN_FILENO, TCSANOW, &gSavedTermios);
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

}  // namespace

// tcgetattr fails when standard input is no terminal. The handlers are installed before echo goes
// off, and removed only after it is back on.
Result<std::string> readHiddenLine() {
  struct termios old {};
  if (::tcgetattr(STDIN_FILENO, &old) != 0) {
    return fail(Error("la credencial requiere una consola interactiva de Windows"));
  }
  struct termios hidden = old;
  hidden.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  gSavedTermios = old;
  struct sigaction sa {}, oldInt{}, oldTerm{}, oldHup{};
  sa.sa_handler = restoreEchoAndReraise;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGINT, &sa, &oldInt);
  ::sigaction(SIGTERM, &sa, &oldTerm);
  ::sigaction(SIGHUP, &sa, &oldHup);
  const auto restoreHandlers = [&] {
    ::sigaction(SIGINT, &oldInt, nullptr);
    ::sigaction(SIGTERM, &oldTerm, nullptr);
    ::sigaction(SIGHUP, &oldHup, nullptr);
  };
  if (::tcsetattr(STDIN_FILENO, TCSANOW, &hidden) != 0) {
    const int e = errno;
    restoreHandlers();
    return fail(Error(format("tcsetattr: %s", std::strerror(e))));
  }
  gEchoOff = 1;
  // A zero or negative return from this lambda ends readSecretLine's loop.
  auto line = detail::readSecretLine([](char* buf, std::size_t n) -> long {
    for (;;) {
      const ssize_t r = ::read(STDIN_FILENO, buf, n);
      if (r < 0 && errno == EINTR) continue;
      return static_cast<long>(r);
    }
  });
  ::tcsetattr(STDIN_FILENO, TCSANOW, &old);
  gEchoOff = 0;
  restoreHandlers();
  return line;
}

}  // namespace lirato::localconfig::platform
