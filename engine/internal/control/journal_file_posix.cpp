// POSIX stand-in for the journal file. flock() is held per open file description, so a second
// open of the same file is refused also inside one process, the way a byte-range lock on a
// Windows handle behaves (fcntl locks would be shared by the whole process and silently dropped
// when any descriptor of the file closes).

#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/file.hpp"
#include "base/format.hpp"
#include "control/journal_file.hpp"

namespace lirato::control {

// The descriptor, or -1 once closed; isOpen tests exactly this, so every method refuses work after
// close.
struct JournalFile::Native {
  int fd = -1;
};

namespace {
// Takes the errno value as an argument, read right after the failing call, so the strerror text
// matches that failure rather than whatever a later call leaves in errno.
lirato::Error osError(std::string_view what, const std::filesystem::path& path, int err) {
  return lirato::Error(format("%s %s: %s", what, path.string(), std::strerror(err)));
}
}  // namespace

JournalFile::JournalFile(std::unique_ptr<Native> native) : native_(std::move(native)) {}

JournalFile::~JournalFile() { (void)close(); }

// files::openRegular does the refusal of links and FIFOs and the owner-only creation; the handle
// it returns is narrowed to an int descriptor here.
lirato::Result<std::unique_ptr<JournalFile>> JournalFile::open(const std::filesystem::path& path) {
  auto fd = files::openRegular(path, files::Mode::Append);
  if (!fd) return fail(lirato::Error(format("no se pudo abrir %s: %s", path.string(), fd.error().text())));
  auto native = std::make_unique<Native>();
  native->fd = static_cast<int>(*fd);
  std::unique_ptr<JournalFile> f(new JournalFile(std::move(native)));
  f->path_ = path;
  return f;
}

bool JournalFile::isOpen() const { return native_ && native_->fd >= 0; }

lirato::Result<std::size_t> JournalFile::readAt(std::uint64_t offset, char* buf, std::size_t n) {
  if (!isOpen()) return fail(lirato::Error("archivo cerrado"));
  auto got = files::readAt(native_->fd, offset, buf, n);
  if (!got) return fail(lirato::Error(format("no se pudo leer %s: %s", path_.string(), got.error().text())));
  return *got;
}

// ::write may put fewer bytes than asked, so the view is trimmed by each count and the loop goes
// on for the rest; an EINTR interruption is retried. A failure midway leaves the bytes already
// written, which Journal::record cuts back with truncate.
lirato::Error JournalFile::append(std::string_view bytes) {
  if (!isOpen()) return lirato::Error("archivo cerrado");
  while (!bytes.empty()) {
    const ssize_t n = ::write(native_->fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return osError("no se pudo escribir", path_, errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

lirato::Result<std::uint64_t> JournalFile::size() {
  if (!isOpen()) return fail(lirato::Error("archivo cerrado"));
  auto n = files::size(native_->fd);
  if (!n) return fail(lirato::Error(format("no se pudo medir %s: %s", path_.string(), n.error().text())));
  return *n;
}

lirato::Error JournalFile::truncate(std::uint64_t length) {
  if (!isOpen()) return lirato::Error("archivo cerrado");
  if (lirato::Error err = files::truncate(native_->fd, length)) {
    return lirato::Error(format("no se pudo recortar %s: %s", path_.string(), err.text()));
  }
  return {};
}

lirato::Error JournalFile::sync() {
  if (!isOpen()) return lirato::Error("archivo cerrado");
  // fdatasync flushes the data and the metadata needed to read it back, such as a grown size.
  if (::fdatasync(native_->fd) != 0) return osError("no se pudo volcar al disco", path_, errno);
  return {};
}

lirato::Error JournalFile::close() {
  if (!isOpen()) return {};
  const int fd = native_->fd;
  // The descriptor is marked closed before ::close, so a failed close is not attempted again by
  // the destructor and a second close returns success.
  native_->fd = -1;
  if (::close(fd) != 0) return osError("no se pudo cerrar", path_, errno);
  return {};
}

lirato::Error lockJournal(JournalFile& file) {
  if (!file.isOpen()) return lirato::Error("archivo cerrado");
  // LOCK_NB makes a held lock fail at once with EWOULDBLOCK instead of blocking; an EINTR
  // interruption retries. The lock goes away when the descriptor closes.
  while (::flock(file.native_->fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return lirato::Error("el archivo está bloqueado por otro proceso");
    return osError("no se pudo bloquear", file.path_, errno);
  }
  return {};
}

}  // namespace lirato::control
