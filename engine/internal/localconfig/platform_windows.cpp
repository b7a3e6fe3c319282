// The Windows facilities of the configuration store: the data folder under ProgramData, its
// protected access list (Local System, Administrators and the configuring user only), an
// unshared handle as the instance lock, MoveFileEx with write-through for the atomic replace and
// the console mode for the hidden credential.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// After windows.h, which they need.
#include <aclapi.h>
#include <sddl.h>

#include <atomic>
#include <cwchar>
#include <random>

#include "base/file.hpp"
#include "base/format.hpp"
#include "base/windows_text.hpp"
#include "localconfig/platform.hpp"
#include "localconfig/store.hpp"

namespace lirato::localconfig::platform {

namespace {

using windows::narrow;
using windows::systemText;

Error sysError(std::string_view op, const fs::path& path, DWORD code) {
  return Error(format("%s %s: %s", op, path.string(), systemText(code)));
}

Error callError(std::string_view call, DWORD code) { return Error(format("%s: %s", call, systemText(code))); }

// Closes a handle on every way out.
struct HandleGuard {
  HANDLE h = INVALID_HANDLE_VALUE;
  ~HandleGuard() {
    if (h != INVALID_HANDLE_VALUE && h != nullptr) CloseHandle(h);
  }
};

// The protected access list of the data folder for the current user, as a self-relative
// security descriptor (freed with LocalFree).
struct Descriptor {
  PSECURITY_DESCRIPTOR sd = nullptr;
  ~Descriptor() {
    if (sd != nullptr) LocalFree(sd);
  }
};

Error userSid(std::wstring& out) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
    return callError("OpenProcessToken", GetLastError());
  }
  HandleGuard guard{token};
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  if (size == 0) return callError("GetTokenInformation", GetLastError());
  std::string buffer(size, '\0');
  if (!GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
    return callError("GetTokenInformation", GetLastError());
  }
  const auto* user = reinterpret_cast<const TOKEN_USER*>(buffer.data());
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(user->User.Sid, &text)) return callError("ConvertSidToStringSid", GetLastError());
  out = text;
  LocalFree(text);
  return {};
}

Error folderDescriptor(Descriptor& out) {
  std::wstring sid;
  if (Error err = userSid(sid)) return err;
  // Full access for Local System, the Administrators and the current user, inherited by every
  // file and subfolder; "P" keeps the parent's entries (Users may read ProgramData) out.
  const std::wstring sddl = L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;" + sid + L")";
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &out.sd, nullptr)) {
    return callError("ConvertStringSecurityDescriptorToSecurityDescriptor", GetLastError());
  }
  return {};
}

}  // namespace

Result<fs::path> dataRoot() {
  const Error notAbsolute("ProgramData no contiene una ruta absoluta");
  const DWORD needed = GetEnvironmentVariableW(L"ProgramData", nullptr, 0);
  if (needed <= 1) return fail(notAbsolute);  // unset or empty
  std::wstring value(needed, L'\0');
  const DWORD got = GetEnvironmentVariableW(L"ProgramData", value.data(), needed);
  if (got == 0 || got >= needed) return fail(notAbsolute);
  value.resize(got);
  const fs::path root(value);
  // "C:folder" and "\folder" are relative to a drive's current folder, not absolute.
  if (!root.is_absolute()) return fail(notAbsolute);
  return root;
}

Error createFolder(const fs::path& dir) {
  // Every folder made here is born with the protected list, so no other user can open it in the
  // moment before Prepare applies the list again.
  Descriptor desc;
  if (Error err = folderDescriptor(desc)) return err;
  SECURITY_ATTRIBUTES sa{};
  sa.nLength = sizeof sa;
  sa.lpSecurityDescriptor = desc.sd;
  fs::path partial;
  for (const auto& part : dir) {
    partial /= part;
    if (!partial.has_relative_path()) continue;  // the drive or share root
    if (!CreateDirectoryW(partial.c_str(), &sa)) {
      const DWORD err = GetLastError();
      if (err != ERROR_ALREADY_EXISTS && err != ERROR_ACCESS_DENIED) return sysError("mkdir", partial, err);
      // An existing parent the user may not create in (ERROR_ACCESS_DENIED for a drive root or
      // a protected parent) is fine as long as it is there.
      if (err == ERROR_ACCESS_DENIED && GetFileAttributesW(partial.c_str()) == INVALID_FILE_ATTRIBUTES) {
        return sysError("mkdir", partial, err);
      }
    }
  }
  return {};
}

Result<FolderInfo> inspect(const fs::path& dir) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(dir.c_str(), GetFileExInfoStandard, &data)) {
    const DWORD err = GetLastError();
    if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) return FolderInfo{};
    return fail(sysError("lstat", dir, err));
  }
  // The attributes are those of the entry itself: a symbolic link or a junction is a reparse
  // point whatever it points at.
  return FolderInfo{true, (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0,
                    (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0};
}

Error restrictToOwner(const fs::path& dir) {
  Descriptor desc;
  if (Error err = folderDescriptor(desc)) return err;
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  if (!GetSecurityDescriptorDacl(desc.sd, &present, &dacl, &defaulted)) {
    return callError("GetSecurityDescriptorDacl", GetLastError());
  }
  if (!present || dacl == nullptr) return callError("GetSecurityDescriptorDacl", ERROR_OBJECT_NOT_FOUND);
  // The folder is opened without following a link, and the list is set on that very handle, so
  // a link swapped in after the check cannot redirect it to another folder.
  HandleGuard folder{CreateFileW(dir.c_str(), READ_CONTROL | WRITE_DAC | FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr)};
  if (folder.h == INVALID_HANDLE_VALUE) return sysError("open", dir, GetLastError());
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(folder.h, &info)) return sysError("stat", dir, GetLastError());
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return Error("directorio de configuracion inseguro");
  }
  const DWORD rc =
      SetSecurityInfo(folder.h, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                      nullptr, nullptr, dacl, nullptr);
  if (rc != ERROR_SUCCESS) return callError("SetSecurityInfo", rc);
  return {};
}

Result<std::intptr_t> lockFile(const fs::path& path) {
  // No sharing at all: while this handle is open every other open of the file fails with a
  // sharing violation, which is the lock.
  auto h = files::openRegular(path, files::Mode::Lock);
  if (!h) return fail(Error(format("open %s: %s", path.string(), h.error().text())));
  return *h;
}

void unlockFile(std::intptr_t handle) { CloseHandle(reinterpret_cast<HANDLE>(handle)); }

Result<fs::path> writeTemp(const fs::path& dir, const std::string& pattern, const std::string& data) {
  std::random_device rd;
  const auto star = pattern.find('*');
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path path = dir / (pattern.substr(0, star) + std::to_string(rd()) + pattern.substr(star + 1));
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      const DWORD err = GetLastError();
      if (err == ERROR_FILE_EXISTS || err == ERROR_ALREADY_EXISTS) continue;
      return fail(sysError("open", path, err));
    }
    std::size_t done = 0;
    Error err;
    while (done < data.size()) {
      const std::size_t left = data.size() - done;
      const DWORD chunk = left > 0x40000000u ? 0x40000000u : static_cast<DWORD>(left);
      DWORD put = 0;
      if (!WriteFile(h, data.data() + done, chunk, &put, nullptr)) {
        err = sysError("write", path, GetLastError());
        break;
      }
      done += put;
    }
    if (!err && !FlushFileBuffers(h)) err = sysError("sync", path, GetLastError());
    if (!CloseHandle(h) && !err) err = sysError("close", path, GetLastError());
    if (err) {
      DeleteFileW(path.c_str());
      return fail(err);
    }
    return path;
  }
  return fail(Error(format("crear temporal en %s: demasiados intentos", dir.string())));
}

Error moveReplace(const fs::path& source, const fs::path& target) {
  // Write-through: the call returns only once the move is on disk.
  if (!MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return sysError("rename", source, GetLastError());
  }
  return {};
}

void removeFile(const fs::path& path) { DeleteFileW(path.c_str()); }

namespace {

// The console mode to put back if Ctrl+C or a closing console ends the process while echo is
// off: the mode belongs to the console, which outlives this process.
std::atomic<HANDLE> gEchoInput{nullptr};
std::atomic<DWORD> gSavedMode{0};

BOOL WINAPI restoreEchoOnExit(DWORD) {
  if (HANDLE in = gEchoInput.load(); in != nullptr) SetConsoleMode(in, gSavedMode.load());
  return FALSE;  // the next handler (in the end the default one) still ends the process
}

}  // namespace

Result<std::string> readHiddenLine() {
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  DWORD old = 0;
  if (in == nullptr || in == INVALID_HANDLE_VALUE || !GetConsoleMode(in, &old)) {
    return fail(Error("la credencial requiere una consola interactiva de Windows"));
  }
  gSavedMode = old;
  gEchoInput = in;
  SetConsoleCtrlHandler(restoreEchoOnExit, TRUE);
  const auto restore = [&] {
    SetConsoleMode(in, old);
    gEchoInput = nullptr;
    SetConsoleCtrlHandler(restoreEchoOnExit, FALSE);
  };
  if (!SetConsoleMode(in, old & ~static_cast<DWORD>(ENABLE_ECHO_INPUT))) {
    const DWORD err = GetLastError();
    restore();
    return fail(callError("SetConsoleMode", err));
  }
  // Read as UTF-16 and handed on as UTF-8, so a token is the same bytes whatever the console's
  // code page. One UTF-16 unit never needs more than three UTF-8 bytes.
  auto line = detail::readSecretLine([in](char* buf, std::size_t n) -> long {
    wchar_t wide[1365];
    DWORD want = static_cast<DWORD>(std::min<std::size_t>(n / 3, std::size(wide)));
    if (want == 0) want = 1;
    DWORD got = 0;
    if (!ReadConsoleW(in, wide, want, &got, nullptr) || got == 0) return 0;
    const int bytes =
        WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(got), buf, static_cast<int>(n), nullptr, nullptr);
    SecureZeroMemory(wide, sizeof wide);
    return bytes;
  });
  restore();
  return line;
}

}  // namespace lirato::localconfig::platform
