// The Run key through the registry API. Every call opens the key, does one thing and closes it:
// the app touches it only when the user flips the switch.

#include <windows.h>

#include "services/run_key.hpp"
#include "services/system_text.hpp"

namespace lirato::desktop {
namespace {

constexpr const wchar_t* kRunKeyPath = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// The key opened (or created, as a fresh profile may lack it) with the rights one call needs.
class OpenKey {
 public:
  explicit OpenKey(REGSAM access) {
    status_ = RegCreateKeyExW(HKEY_CURRENT_USER, kRunKeyPath, 0, nullptr, REG_OPTION_NON_VOLATILE, access, nullptr,
                              &key_, nullptr);
  }
  ~OpenKey() {
    if (status_ == ERROR_SUCCESS) RegCloseKey(key_);
  }
  OpenKey(const OpenKey&) = delete;
  OpenKey& operator=(const OpenKey&) = delete;

  LONG status() const { return status_; }
  HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
  LONG status_ = ERROR_INVALID_HANDLE;
};

class SystemRunKey final : public RunKey {
 public:
  std::expected<std::optional<std::wstring>, std::wstring> read(const std::wstring& name) const override {
    OpenKey key(KEY_QUERY_VALUE);
    if (key.status() != ERROR_SUCCESS) return std::unexpected(systemText(key.status()));
    DWORD type = 0;
    DWORD size = 0;
    LONG status = RegQueryValueExW(key.get(), name.c_str(), nullptr, &type, nullptr, &size);
    if (status == ERROR_FILE_NOT_FOUND) return std::optional<std::wstring>();
    if (status != ERROR_SUCCESS) return std::unexpected(systemText(status));
    if (type != REG_SZ && type != REG_EXPAND_SZ) return std::optional<std::wstring>(std::wstring());
    std::wstring data(size / sizeof(wchar_t) + 1, L'\0');
    DWORD bytes = static_cast<DWORD>(data.size() * sizeof(wchar_t));
    status = RegQueryValueExW(key.get(), name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &bytes);
    if (status != ERROR_SUCCESS) return std::unexpected(systemText(status));
    // The stored text may or may not end with its terminating zero.
    data.resize(bytes / sizeof(wchar_t));
    while (!data.empty() && data.back() == L'\0') data.pop_back();
    return std::optional<std::wstring>(data);
  }

  std::expected<void, std::wstring> write(const std::wstring& name, const std::wstring& data) override {
    OpenKey key(KEY_SET_VALUE);
    if (key.status() != ERROR_SUCCESS) return std::unexpected(systemText(key.status()));
    const DWORD bytes = static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t));
    const LONG status =
        RegSetValueExW(key.get(), name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()), bytes);
    if (status != ERROR_SUCCESS) return std::unexpected(systemText(status));
    return {};
  }

  std::expected<void, std::wstring> remove(const std::wstring& name) override {
    OpenKey key(KEY_SET_VALUE);
    if (key.status() != ERROR_SUCCESS) return std::unexpected(systemText(key.status()));
    const LONG status = RegDeleteValueW(key.get(), name.c_str());
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) return std::unexpected(systemText(status));
    return {};
  }
};

}  // namespace

std::unique_ptr<RunKey> currentUserRunKey() { return std::make_unique<SystemRunKey>(); }

}  // namespace lirato::desktop
