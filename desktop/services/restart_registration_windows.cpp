// The registration through RegisterApplicationRestart. It lasts as long as the process, so the
// app makes it again at every start while the switch is on.

#include <windows.h>

#include "services/restart_registration.hpp"
#include "services/system_text.hpp"

namespace lirato::desktop {
namespace {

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
