// The registration through RegisterApplicationRestart. It lasts as long as the process, so the
// app makes it again at every start while the switch is on.

#include <windows.h>

#include "services/restart_registration.hpp"

namespace lirato::desktop {
namespace {

std::wstring systemText(HRESULT code) {
  wchar_t* text = nullptr;
  const DWORD length =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring message = length > 0 && text ? std::wstring(text, length) : L"error " + std::to_wstring(code);
  if (text) LocalFree(text);
  while (!message.empty() && (message.back() == L'\r' || message.back() == L'\n' || message.back() == L' ')) {
    message.pop_back();
  }
  return message;
}

class SystemRestartRegistration final : public RestartRegistration {
 public:
  bool supported() const override { return true; }

  std::expected<void, std::wstring> enable(const std::wstring& arguments) override {
    // Crashes and hangs only. A restart after an update's reboot would start a second copy next
    // to the one the Run value starts at logon.
    const HRESULT result = RegisterApplicationRestart(arguments.c_str(), RESTART_NO_PATCH | RESTART_NO_REBOOT);
    if (FAILED(result)) return std::unexpected(systemText(result));
    return {};
  }

  std::expected<void, std::wstring> disable() override {
    const HRESULT result = UnregisterApplicationRestart();
    if (FAILED(result)) return std::unexpected(systemText(result));
    return {};
  }
};

}  // namespace

std::unique_ptr<RestartRegistration> createPlatformRestartRegistration() {
  return std::make_unique<SystemRestartRegistration>();
}

}  // namespace lirato::desktop
