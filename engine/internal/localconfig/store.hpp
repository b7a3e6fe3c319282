#pragma once
// The engine's data folder and the one configuration file in it: finding and hardening the
// folder, the machine-wide instance lock, and saving/loading the configuration with the
// device credential protected for the current user (never stored in clear).

#include <filesystem>
#include <functional>
#include <string>

#include "base/error.hpp"
#include "localconfig/config.hpp"

namespace lirato::localconfig {

namespace fs = std::filesystem;

// The data folder: "LiratoSound" under ProgramData (see platform notes in the README).
Result<fs::path> Directory();

// Makes the folder exist and hardens it (owner-only; refuses links and non-folders).
Error Prepare(const fs::path& dir);

// The instance lock on engine.lock; releasing (or destroying) the handle gives it back.
class InstanceLock {
 public:
  InstanceLock() = default;
  explicit InstanceLock(std::intptr_t handle) : handle_(handle) {}
  InstanceLock(InstanceLock&& o) noexcept : handle_(std::exchange(o.handle_, -1)) {}
  InstanceLock& operator=(InstanceLock&& o) noexcept;
  ~InstanceLock() { release(); }
  void release();
  bool held() const { return handle_ != -1; }

 private:
  std::intptr_t handle_ = -1;
};
Result<InstanceLock> Lock(const fs::path& dir);

// Validates, protects the token (exactly as entered) and replaces config.json atomically.
Error Save(const fs::path& dir, Config cfg, const std::string& token);

struct Loaded {
  Config config;
  std::string token;  // decrypted, not trimmed
};
Result<Loaded> Load(const fs::path& dir);

// Reads one hidden line from the console, trimmed.
Result<std::string> ReadSecret();

// Protection of the credential for the current user on this machine.
Result<std::string> protect(std::string_view plain);
Result<std::string> unprotect(std::string_view blob);

// Moves `source` over `target` durably.
Error replace(const fs::path& source, const fs::path& target);

namespace detail {
// Save with another replace step, so tests can make the last step fail.
using ReplaceFn = std::function<Error(const fs::path&, const fs::path&)>;
Error saveWith(const fs::path& dir, Config cfg, const std::string& token, const ReplaceFn& replaceFn);

// The line reading of ReadSecret over any byte source (read returns bytes read, 0 at the end,
// negative on error): at most 16385 bytes, up to and including the first line feed.
Result<std::string> readSecretLine(const std::function<long(char*, std::size_t)>& read);
}  // namespace detail

}  // namespace lirato::localconfig
