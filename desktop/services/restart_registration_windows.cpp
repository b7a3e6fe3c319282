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
    // Crashes, hangs, and an update that closed the app to replace its files (the Restart
    // Manager starts it again afterwards). Not after a reboot: the Run value starts it at logon,
    // and a second copy would start beside it.
    const HRESULT result = RegisterApplicationRestart(arguments.c_str(), RESTART_NO_REBOOT);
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
