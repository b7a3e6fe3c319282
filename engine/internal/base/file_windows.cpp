// Regular files on Windows: FILE_FLAG_OPEN_REPARSE_POINT opens a symbolic link or junction in
// the file's place as itself instead of following it, and the handle must then be a disk file
// (GetFileType) that is neither a folder nor a reparse point.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "base/file.hpp"
#include "base/windows_text.hpp"

namespace lirato::files {

namespace {
Error reason(DWORD code) { return Error(windows::systemText(code)); }
HANDLE native(Handle h) { return reinterpret_cast<HANDLE>(h); }
}  // namespace

Result<Handle> openRegular(const std::filesystem::path& path, Mode mode) {
  DWORD access = GENERIC_READ;
  DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
  DWORD disposition = OPEN_EXISTING;
  switch (mode) {
    case Mode::Read:
      break;
    case Mode::Lock:
      // No sharing at all: while this handle is open every other open fails, which is the lock.
      access = GENERIC_READ | GENERIC_WRITE;
      share = 0;
      disposition = OPEN_ALWAYS;
      break;
    case Mode::Append:
      // FILE_APPEND_DATA without FILE_WRITE_DATA makes every write land at the end.
      access = GENERIC_READ | FILE_APPEND_DATA;
      disposition = OPEN_ALWAYS;
      break;
  }
  HANDLE h = ::CreateFileW(path.c_str(), access, share, nullptr, disposition,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail(reason(::GetLastError()));
  BY_HANDLE_FILE_INFORMATION info{};
  const bool regular = ::GetFileType(h) == FILE_TYPE_DISK && ::GetFileInformationByHandle(h, &info) &&
                       (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
  if (!regular) {
    ::CloseHandle(h);
    return fail(Error("no es un archivo regular"));
  }
  return reinterpret_cast<Handle>(h);
}

void close(Handle h) {
  if (h != kNoHandle) ::CloseHandle(native(h));
}

Result<std::uint64_t> size(Handle h) {
  LARGE_INTEGER n{};
  if (!::GetFileSizeEx(native(h), &n)) return fail(reason(::GetLastError()));
  return static_cast<std::uint64_t>(n.QuadPart);
}

Result<std::size_t> readAt(Handle h, std::uint64_t offset, char* buf, std::size_t n) {
  OVERLAPPED ov{};
  ov.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
  ov.OffsetHigh = static_cast<DWORD>(offset >> 32);
  const DWORD want = n > 0x40000000u ? 0x40000000u : static_cast<DWORD>(n);
  DWORD got = 0;
  if (!::ReadFile(native(h), buf, want, &got, &ov)) {
    const DWORD err = ::GetLastError();
    if (err == ERROR_HANDLE_EOF) return std::size_t{0};
    return fail(reason(err));
  }
  return static_cast<std::size_t>(got);
}

Error truncate(Handle h, std::uint64_t length) {
  // An appending handle may not move the end of the file: a second handle on the same file,
  // with write access, does it.
  HANDLE w = ::ReOpenFile(native(h), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, 0);
  if (w == INVALID_HANDLE_VALUE) return reason(::GetLastError());
  FILE_END_OF_FILE_INFO eof{};
  eof.EndOfFile.QuadPart = static_cast<LONGLONG>(length);
  const bool ok = ::SetFileInformationByHandle(w, FileEndOfFileInfo, &eof, sizeof eof) != 0;
  const DWORD err = ::GetLastError();
  ::CloseHandle(w);
  if (!ok) return reason(err);
  return {};
}

// NTFS journals its folder entries itself; a folder needs no flush of its own.
Error syncFolder(const std::filesystem::path&) { return {}; }

}  // namespace lirato::files
