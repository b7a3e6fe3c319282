#pragma once
// What the configuration store needs of the operating system. Each function has a POSIX
// stand-in (platform_posix.cpp, crypt_posix.cpp) and a Windows form beside it.

#include <cstdint>
#include <filesystem>
#include <string>

#include "base/error.hpp"

namespace lirato::localconfig::platform {

namespace fs = std::filesystem;

// The folder under which "LiratoSound" lives, or the error text for a bad root.
Result<fs::path> dataRoot();

// Creates `dir` and its missing parents owner-only.
Error createFolder(const fs::path& dir);
// The folder's own attributes, links not followed: whether it exists, is a directory, is a link.
struct FolderInfo {
  bool exists = false, directory = false, link = false;
};
Result<FolderInfo> inspect(const fs::path& dir);
// Restricts the folder to its owner (the current user); the cause of a failure is returned.
Error restrictToOwner(const fs::path& dir);

Result<std::intptr_t> lockFile(const fs::path& path);
void unlockFile(std::intptr_t handle);

// Creates a new file named after `pattern` ("config-*.tmp") in `dir`, writes `data`, flushes it
// to disk and closes it; returns its path.
Result<fs::path> writeTemp(const fs::path& dir, const std::string& pattern, const std::string& data);
Error moveReplace(const fs::path& source, const fs::path& target);
void removeFile(const fs::path& path);

// Encrypts (decrypt false) or decrypts the bytes for the current user; the cause on failure.
Result<std::string> cryptBytes(std::string_view in, bool decrypt);

// Reads one line from the console with echo switched off (restored on every way out) through
// detail::readSecretLine; fails with the console message when standard input is no console.
Result<std::string> readHiddenLine();

}  // namespace lirato::localconfig::platform
