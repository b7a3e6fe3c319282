#pragma once
// Windows' own restart of an application that crashed or stopped responding: a process that
// registers itself is started again by the system, with the arguments it gave, once Windows has
// noticed the crash or the hang (Windows Error Reporting; only for a process that had been running
// for a minute), and after an update whose installer closed it through the Restart Manager. It
// covers the app itself, the supervisor of the engine, which nothing else
// watches. Kept free of Qt so that the Windows side builds with the system headers alone.

#include <expected>
#include <memory>
#include <string>

namespace lirato::desktop {

class RestartRegistration {
 public:
  virtual ~RestartRegistration() = default;
  // False where the system restarts nothing after a crash (every system but Windows): the
  // registration then does nothing and the screens say so.
  virtual bool supported() const = 0;
  // Registers this process to be started again with `arguments` after a crash or a hang; replaces
  // an earlier registration. Errors are the system's text.
  virtual std::expected<void, std::wstring> enable(const std::wstring& arguments) = 0;
  // Withdraws the registration; none is no error.
  virtual std::expected<void, std::wstring> disable() = 0;
};

// This platform's registration for the running process.
std::unique_ptr<RestartRegistration> createPlatformRestartRegistration();

}  // namespace lirato::desktop
