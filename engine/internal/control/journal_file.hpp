#pragma once
// The file underneath the command journal (and the runtime's agent.lock): opened for reading
// and appending, created owner-only, as a regular file only (a link or a FIFO in its place is
// refused at once), flushed to the disk on request, and lockable so that a second opener, in
// this process or another, is refused at once instead of waiting.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace lirato::control {

class JournalFile {
 public:
  // Opens `path` for reading and appending, creating it with owner read and write only.
  static lirato::Result<std::unique_ptr<JournalFile>> open(const std::filesystem::path& path);
  ~JournalFile();
  JournalFile(const JournalFile&) = delete;
  JournalFile& operator=(const JournalFile&) = delete;

  // Reads at most `n` bytes at `offset`; 0 at the end of the file.
  lirato::Result<std::size_t> readAt(std::uint64_t offset, char* buf, std::size_t n);
  // Writes all of `bytes` at the end of the file.
  lirato::Error append(std::string_view bytes);
  // The file's size in bytes.
  lirato::Result<std::uint64_t> size();
  // Cuts the file back to `length` bytes.
  lirato::Error truncate(std::uint64_t length);
  // The operating system's flush of the file's data to the disk.
  lirato::Error sync();
  lirato::Error close();
  bool isOpen() const;

  struct Native;

 private:
  explicit JournalFile(std::unique_ptr<Native> native);
  std::unique_ptr<Native> native_;
  std::filesystem::path path_;

  friend lirato::Error lockJournal(JournalFile& file);
};

// An exclusive lock on the file's first byte, taken without waiting; held until the file closes.
lirato::Error lockJournal(JournalFile& file);

}  // namespace lirato::control
