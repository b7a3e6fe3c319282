// Regular files on POSIX: O_NOFOLLOW refuses a link in the file's place, O_NONBLOCK keeps the
// open of a FIFO from waiting for a writer, and fstat then refuses anything but a regular file.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/file.hpp"

namespace lirato::files {

namespace {
Error reason(int err) { return Error(std::strerror(err)); }
}  // namespace

Result<Handle> openRegular(const std::filesystem::path& path, Mode mode) {
  int flags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
  switch (mode) {
    case Mode::Read:
      flags |= O_RDONLY;
      break;
    case Mode::Lock:
      flags |= O_RDWR | O_CREAT;
      break;
    case Mode::Append:
      flags |= O_RDWR | O_APPEND | O_CREAT;
      break;
  }
  const int fd = ::open(path.c_str(), flags, 0600);
  if (fd < 0) return fail(reason(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int e = errno;
    ::close(fd);
    return fail(reason(e));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail(Error("no es un archivo regular"));
  }
  // Non-blocking was only for the open; a regular file's reads and writes ignore it anyway.
  if (const int fl = ::fcntl(fd, F_GETFL); fl != -1) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  return static_cast<Handle>(fd);
}

void close(Handle h) {
  if (h != kNoHandle) ::close(static_cast<int>(h));
}

Result<std::uint64_t> size(Handle h) {
  struct stat st {};
  if (::fstat(static_cast<int>(h), &st) != 0) return fail(reason(errno));
  return static_cast<std::uint64_t>(st.st_size);
}

Result<std::size_t> readAt(Handle h, std::uint64_t offset, char* buf, std::size_t n) {
  for (;;) {
    const ssize_t got = ::pread(static_cast<int>(h), buf, n, static_cast<off_t>(offset));
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return fail(reason(errno));
  }
}

Error truncate(Handle h, std::uint64_t length) {
  while (::ftruncate(static_cast<int>(h), static_cast<off_t>(length)) != 0) {
    if (errno != EINTR) return reason(errno);
  }
  return {};
}

Error syncFolder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return reason(errno);
  const int synced = ::fsync(fd);
  const int err = errno;
  ::close(fd);
  if (synced != 0) return reason(err);
  return {};
}

}  // namespace lirato::files
