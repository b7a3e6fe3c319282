#pragma once
// What the program entry needs of the operating system.

#include <cstdio>
#include <filesystem>

#include "base/context.hpp"
#include "base/error.hpp"

namespace lirato::agent::platform {

// Opens `dir/name` for appending (created owner read/write), creating `dir` owner-only.
Result<std::FILE*> openLogFile(const std::filesystem::path& dir, const std::string& name);

// While alive, an interrupt (Ctrl+C, or a termination request) cancels `ctx`.
class InterruptHandler {
 public:
  explicit InterruptHandler(Context ctx);
  ~InterruptHandler();
  InterruptHandler(const InterruptHandler&) = delete;
  InterruptHandler& operator=(const InterruptHandler&) = delete;

 private:
  struct Impl;
  Impl* impl_;
};

}  // namespace lirato::agent::platform
