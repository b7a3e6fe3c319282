// No system service here restarts an application after a crash. The logon entry (the XDG
// autostart file) is the stand-in for starting with the system; a watchdog of our own would be a
// second supervisor to supervise, so there is none, and the card says that crashes are not
// covered on this system.

#include "services/restart_registration.hpp"

namespace lirato::desktop {
namespace {

class NoRestartRegistration final : public RestartRegistration {
 public:
  bool supported() const override { return false; }
  std::expected<void, std::wstring> enable(const std::wstring&) override { return {}; }
  std::expected<void, std::wstring> disable() override { return {}; }
};

}  // namespace

std::unique_ptr<RestartRegistration> createPlatformRestartRegistration() {
  return std::make_unique<NoRestartRegistration>();
}

}  // namespace lirato::desktop
