// The credential sealed with DPAPI for the current Windows user: only that user, on this machine,
// can open it again. No prompt is ever shown; the engine runs unattended.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// After windows.h, which it needs.
#include <dpapi.h>

#include <limits>

#include "base/format.hpp"
#include "base/windows_text.hpp"
#include "localconfig/platform.hpp"

namespace lirato::localconfig::platform {

using windows::systemText;

Result<std::string> cryptBytes(std::string_view in, bool decrypt) {
  if (in.size() > std::numeric_limits<DWORD>::max()) return fail(Error("credencial demasiado larga"));
  DATA_BLOB input{static_cast<DWORD>(in.size()), reinterpret_cast<BYTE*>(const_cast<char*>(in.data()))};
  DATA_BLOB output{0, nullptr};
  const BOOL ok =
      decrypt ? CryptUnprotectData(&input, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &output)
              : CryptProtectData(&input, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &output);
  if (!ok) {
    const DWORD err = GetLastError();
    return fail(Error(format("%s: %s", decrypt ? "CryptUnprotectData" : "CryptProtectData", systemText(err))));
  }
  std::string result(reinterpret_cast<const char*>(output.pbData), output.cbData);
  // The system's copy may hold the clear token: wiped before it goes back to the heap.
  SecureZeroMemory(output.pbData, output.cbData);
  LocalFree(output.pbData);
  return result;
}

}  // namespace lirato::localconfig::platform
