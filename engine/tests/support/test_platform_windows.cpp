#include <stdlib.h>
#include <windows.h>

#include <random>
#include <stdexcept>

#include "support/test_platform.hpp"

namespace lirato::testing {

std::filesystem::path makeUniqueDir(const std::filesystem::path& parent, const std::string& prefix) {
  static const char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device seed;
  std::mt19937 gen(seed());
  std::uniform_int_distribution<std::size_t> pick(0, sizeof kAlphabet - 2);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = prefix;
    for (int i = 0; i < 6; ++i) name += kAlphabet[pick(gen)];
    const std::filesystem::path dir = parent / name;
    // CreateDirectoryW fails when the name exists: the folder is ours alone.
    if (CreateDirectoryW(dir.wstring().c_str(), nullptr)) return dir;
    if (GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  throw std::runtime_error("CreateDirectory failed");
}

void setEnv(const std::string& name, const std::optional<std::string>& value) {
  // Both copies: getenv reads the C runtime's, Windows calls and child processes read the
  // process's environment block. (An empty value removes the variable from the C runtime's.)
  _putenv_s(name.c_str(), value ? value->c_str() : "");
  SetEnvironmentVariableA(name.c_str(), value ? value->c_str() : nullptr);
}

}  // namespace lirato::testing
