#pragma once
// Starting the app when the user logs on: on Windows a value "LiratoSound" in the user's Run key,
// elsewhere an XDG autostart entry. Either way the app starts with the engine and minimised. The
// Windows installer writes and removes the same value, so the system's entry is the only truth
// about whether the switch is on.

#include <QString>
#include <memory>

#include "services/async_result.hpp"
#include "services/run_key.hpp"

namespace lirato::desktop {

class Autostart {
 public:
  virtual ~Autostart() = default;
  // Whether the system starts the app at logon.
  virtual Outcome<bool> enabled() const = 0;
  virtual Status enable() = 0;
  // Removes the entry; no entry is no error.
  virtual Status disable() = 0;
};

// The arguments every automatic start passes.
inline const QString kAutostartArguments = QStringLiteral("--start-engine --minimized");

// The Run value's data for the app installed in `folder`: the quoted path of desktop.exe in it,
// then the arguments (what the installer writes too).
QString runValueData(const QString& folder);

// The Run value of the name "LiratoSound" through `key` (the registry, or a test's stand-in).
class RunKeyAutostart final : public Autostart {
 public:
  RunKeyAutostart(std::shared_ptr<RunKey> key, QString folder) : key_(std::move(key)), folder_(std::move(folder)) {}

  Outcome<bool> enabled() const override;
  Status enable() override;
  Status disable() override;

 private:
  std::shared_ptr<RunKey> key_;
  QString folder_;
};

// The XDG entry "liratosound.desktop" in `folder` (POSIX builds), starting `program`.
class XdgAutostart final : public Autostart {
 public:
  XdgAutostart(QString folder, QString program) : folder_(std::move(folder)), program_(std::move(program)) {}

  QString entryPath() const;
  Outcome<bool> enabled() const override;
  Status enable() override;
  Status disable() override;

  // The entry's text.
  static Outcome<QString> entryText(const QString& program);

 private:
  QString folder_;
  QString program_;
};

// The user's XDG autostart folder: $XDG_CONFIG_HOME/autostart, or ~/.config/autostart when that
// variable is unset, empty or not an absolute path (POSIX builds).
Outcome<QString> xdgAutostartFolder();

// This platform's entry for the running app.
std::unique_ptr<Autostart> createPlatformAutostart();

}  // namespace lirato::desktop
