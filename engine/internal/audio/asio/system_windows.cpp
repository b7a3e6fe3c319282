// The registry and COM on Windows. Drivers register under HKEY_LOCAL_MACHINE\SOFTWARE\ASIO, one
// subkey per driver with its class id in the string value "CLSID"; they are in-process COM
// servers created in a single-threaded apartment on the thread that will make every call.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <objbase.h>
#include <windows.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "audio/asio/system.hpp"
#include "base/format.hpp"
#include "base/windows_text.hpp"

namespace lirato::audio::asio::sys {

namespace {

using windows::narrow;
using windows::widen;

// The system's own text for a registry result.
Error systemError(LONG code) { return Error(windows::systemText(static_cast<unsigned long>(code))); }

constexpr const wchar_t* kAsioKey = L"SOFTWARE\\ASIO";

}  // namespace

Subkeys asioSubkeys() {
  Subkeys out;
  HKEY key = nullptr;
  LONG rc = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kAsioKey, 0, KEY_ENUMERATE_SUB_KEYS | KEY_READ, &key);
  if (rc != ERROR_SUCCESS) {
    out.openErr = systemError(rc);
    return out;
  }
  for (DWORD index = 0;; ++index) {
    wchar_t name[256];  // registry key names are at most 255 characters
    DWORD length = 256;
    rc = RegEnumKeyExW(key, index, name, &length, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    if (rc != ERROR_SUCCESS) {
      out.err = systemError(rc);
      break;
    }
    out.names.push_back(narrow(std::wstring_view(name, length)));
  }
  RegCloseKey(key);
  return out;
}

std::optional<abi::Guid> driverClsid(const std::string& name) {
  const std::wstring path = std::wstring(kAsioKey) + L"\\" + widen(name);
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  wchar_t value[128] = {};
  DWORD type = 0;
  DWORD bytes = sizeof value - sizeof(wchar_t);  // keeps room for a terminating zero
  const LONG rc = RegQueryValueExW(key, L"CLSID", nullptr, &type, reinterpret_cast<BYTE*>(value), &bytes);
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS || type != REG_SZ) return std::nullopt;
  CLSID clsid;
  if (FAILED(CLSIDFromString(value, &clsid))) return std::nullopt;
  abi::Guid g;
  g.Data1 = clsid.Data1;
  g.Data2 = clsid.Data2;
  g.Data3 = clsid.Data3;
  std::memcpy(g.Data4, clsid.Data4, sizeof g.Data4);
  return g;
}

Error comInitialize() {
  const HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (FAILED(hr)) return errorf("CoInitializeEx: %d", static_cast<long long>(hr));
  return {};
}

void comUninitialize() { CoUninitialize(); }

std::int32_t createInstance(const abi::Guid& clsid, abi::object** out) {
  CLSID id;
  id.Data1 = clsid.Data1;
  id.Data2 = clsid.Data2;
  id.Data3 = clsid.Data3;
  std::memcpy(id.Data4, clsid.Data4, sizeof id.Data4);
  void* obj = nullptr;
  // Drivers answer their own class id as the interface id.
  const HRESULT hr = CoCreateInstance(id, nullptr, CLSCTX_INPROC_SERVER, id, &obj);
  *out = SUCCEEDED(hr) ? static_cast<abi::object*>(obj) : nullptr;
  return static_cast<std::int32_t>(hr);
}

void* desktopWindow() { return GetDesktopWindow(); }

}  // namespace lirato::audio::asio::sys
