// The journal file on Windows: a handle opened for appending, a lock on byte 0 taken with
// LockFileEx without waiting, and FlushFileBuffers as the flush to disk.

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "base/file.hpp"
#include "base/format.hpp"
#include "control/journal_file.hpp"

namespace lirato::control {

// The handle, or INVALID_HANDLE_VALUE once closed; isOpen compares against exactly this value.
struct JournalFile::Native {
  HANDLE handle = INVALID_HANDLE_VALUE;
};

namespace {
// Windows errors are reported by their numeric GetLastError code, widened to a signed 64-bit value
// for the format call.
lirato::Error osError(std::string_view what, const std::filesystem::path& path, DWORD err) {
  return lirato::Error(format("%s %s: error %d", what, path.string(), static_cast<std::int64_t>(err)));
}
}  // namespace

JournalFile::JournalFile(std::unique_ptr<Native> native) : native_(std::move(native)) {}

JournalFile::~JournalFile() { (void)close(); }

lirato::Result<std::unique_ptr<JournalFile>> JournalFile::open(const std::filesystem::path& path) {
  // Appending only (every write lands at the end), shared for reading and writing; the
  // folder's access list (owner only) is what keeps other users out.
  auto h = files::openRegular(path, files::Mode::Append);
  if (!h) return fail(lirato::Error(format("no se pudo abrir %s: %s", path.string(), h.error().text())));
  auto native = std::make_unique<Native>();
  // files::openRegular returns a generic handle value; it is cast back to HANDLE for the Win32
  // calls below.
  native->handle = reinterpret_cast<HANDLE>(*h);
  std::unique_ptr<JournalFile> f(new JournalFile(std::move(native)));
  f->path_ = path;
  return f;
}

bool JournalFile::isOpen() const { return native_ && native_->handle != INVALID_HANDLE_VALUE; }

lirato::Result<std::size_t> JournalFile::readAt(std::uint64_t offset, char* buf, std::size_t n) {
  if (!isOpen()) return fail(lirato::Error("archivo cerrado"));
  auto got = files::readAt(reinterpret_cast<files::Handle>(native_->handle), offset, buf, n);
  if (!got) return fail(lirato::Error(format("no se pudo leer %s: %s", path_.string(), got.error().text())));
  return *got;
}

lirato::Error JournalFile::append(std::string_view bytes) {
  if (!isOpen()) return lirato::Error("archivo cerrado");
  while (!bytes.empty()) {
    DWORD put = 0;
    // WriteFile takes a DWORD count, so a view longer than 0x40000000 bytes is written in chunks
    // of that size; the count written by each call trims the view and the loop writes the rest.
    const DWORD chunk = bytes.size() > 0x40000000u ? 0x40000000u : static_cast<DWORD>(bytes.size());
    if (!::WriteFile(native_->handle, bytes.data(), chunk, &put, nullptr)) {
      return osError("no se pudo escribir", path_, ::GetLastError());
    }
    bytes.remove_prefix(put);
  }
  return {};
}

lirato::Result<std::uint64_t> JournalFile::size() {
  if (!isOpen()) return fail(lirato::Error("archivo cerrado"));
  auto n = files::size(reinterpret_cast<files::Handle>(native_->handle));
  if (!n) return fail(lirato::Error(format("no se pudo medir %s: %s", path_.string(), n.error().text())));
  return *n;
}

lirato::Error JournalFile::truncate(std::uint64_t length) {
  if (!isOpen()) return lirato::Error("archivo cerrado");
  if (lirato::Error err = files::truncate(reinterpret_cast<files::Handle>(native_->handle), length)) {
    return lirato::Error(format("no se pudo recortar %s: %s", path_.string(), err.text()));
  }
  return {};
}

lirato::Error JournalFile::sync() {
  if (!isOpen()) return lirato::Error("archivo cerrado");
  // FlushFileBuffers pushes the handle's buffered data and metadata to the disk.
  if (!::FlushFileBuffers(native_->handle)) return osError("no se pudo volcar al disco", path_, ::GetLastError());
  return {};
}

lirato::Error JournalFile::close() {
  if (!isOpen()) return {};
  HANDLE h = native_->handle;
  // The handle is marked closed before CloseHandle, so a failed close is not tried again by the
  // destructor and a later close returns success.
  native_->handle = INVALID_HANDLE_VALUE;
  if (!::CloseHandle(h)) return osError("no se pudo cerrar", path_, ::GetLastError());
  return {};
}

lirato::Error lockJournal(JournalFile& file) {
  if (!file.isOpen()) return lirato::Error("archivo cerrado");
  // A zeroed OVERLAPPED sets the lock's start to offset 0.
  OVERLAPPED ov{};  // offset 0
  // Locks one byte (low count 1, high count 0) exclusively; LOCKFILE_FAIL_IMMEDIATELY makes a lock
  // already held through another handle, in this process or another, fail with
  // ERROR_LOCK_VIOLATION instead of waiting. The lock lasts until the handle closes.
  if (!::LockFileEx(file.native_->handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &ov)) {
    const DWORD err = ::GetLastError();
    if (err == ERROR_LOCK_VIOLATION) return lirato::Error("el archivo está bloqueado por otro proceso");
    return osError("no se pudo bloquear", file.path_, err);
  }
  return {};
}

}  // namespace lirato::control
