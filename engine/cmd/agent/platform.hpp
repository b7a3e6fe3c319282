#pragma once
// What the program entry needs of the operating system.

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"

namespace lirato::agent::platform {

// The program's arguments without the program name, as UTF-8, once the standard streams are set
// up to carry the protocol's bytes unchanged (no newline translation).
std::vector<std::string> programArguments(int argc, char** argv);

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

// Reads from a file descriptor (standard input) until data arrives, the input ends, or `ctx`
// ends; a read that the context interrupted returns 0 like the end of input.
class InputReader {
 public:
  InputReader(int fd, const Context& ctx);
  ~InputReader();
  InputReader(const InputReader&) = delete;
  InputReader& operator=(const InputReader&) = delete;
  // Bytes read; 0 at the end of input or once the context ended; negative on a read error.
  long read(char* buf, std::size_t size);

 private:
  struct Impl;
  Impl* impl_;
};

}  // namespace lirato::agent::platform
