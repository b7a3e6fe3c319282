#pragma once
// The files the engine keeps in its data folder (config.json, engine.lock, the journal and the
// runtime's agent.lock) are opened as regular files only. A link in the file's place is not
// followed, and a FIFO, a device or a folder is refused at once instead of blocking the open or
// the first read, so an entry planted in the folder can neither redirect the engine nor hang it.

#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "base/error.hpp"

namespace lirato::files {

// A descriptor on POSIX, a HANDLE on Windows.
using Handle = std::intptr_t;
inline constexpr Handle kNoHandle = -1;

enum class Mode {
  Read,    // an existing file, for reading
  Lock,    // reading and writing, created (owner-only) when missing; shared with nobody on Windows
  Append,  // reading and appending at the end, created (owner-only) when missing
};

// Opens `path` in `mode` as a regular file. A failure's text is the reason alone (the system's
// own, or "no es un archivo regular"); callers put the operation and the path in front.
Result<Handle> openRegular(const std::filesystem::path& path, Mode mode);
void close(Handle h);

// The file's current size in bytes.
Result<std::uint64_t> size(Handle h);
// Reads at most `n` bytes at `offset` into `buf`; 0 at the end of the file.
Result<std::size_t> readAt(Handle h, std::uint64_t offset, char* buf, std::size_t n);
// Cuts the file (or extends it with zeros) to `length` bytes.
Error truncate(Handle h, std::uint64_t length);

// Flushes a folder's entries to the disk, so a file created or linked in it survives a power
// cut together with its data. A no-op where the file system keeps its folders durable itself.
Error syncFolder(const std::filesystem::path& folder);

}  // namespace lirato::files
