/*
 * Appends bytes to one file opened for appending and forces them to disk with fdatasync after each
 * write, aborting the process on any failure.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "raw_append.hpp"

namespace lirato::bench {

RawAppend::RawAppend(const std::filesystem::path& path) {
  fd_ = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd_ < 0) {
    std::perror("open");
    std::abort();
  }
}

RawAppend::~RawAppend() { ::close(fd_); }

void RawAppend::write(std::string_view bytes) {
  while (!bytes.empty()) {
    // A write may take only part of the bytes, so the loop drops what was written and retries with
    // the rest.
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n <= 0) {
      std::perror("write");
      std::abort();
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::fdatasync(fd_) != 0) {
    std::perror("fdatasync");
    std::abort();
  }
}

}  // namespace lirato::bench
