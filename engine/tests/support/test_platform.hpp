#pragma once
// The few calls the shared fixtures make that differ between POSIX and Windows.

#include <filesystem>
#include <optional>
#include <string>

namespace lirato::testing {

// Creates a new, uniquely named folder `prefix`XXXXXX inside `parent`; throws when it cannot.
std::filesystem::path makeUniqueDir(const std::filesystem::path& parent, const std::string& prefix);
// Sets the environment variable, or removes it for nullopt.
void setEnv(const std::string& name, const std::optional<std::string>& value);

}  // namespace lirato::testing
