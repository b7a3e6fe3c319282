/*
 * POSIX versions of the two platform calls: mkdtemp creates the unique folder, and setenv or
 * unsetenv change the environment.
 */
#include <stdlib.h>

#include <stdexcept>

#include "support/test_platform.hpp"

namespace lirato::testing {

std::filesystem::path makeUniqueDir(const std::filesystem::path& parent, const std::string& prefix) {
  std::string tmpl = (parent / (prefix + "XXXXXX")).string();
  // mkdtemp fills in the XXXXXX in place, hence the writable string, and creates the folder
  // readable only by its owner.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  return tmpl;
}

void setEnv(const std::string& name, const std::optional<std::string>& value) {
  if (value) {
    // The third argument, 1, overwrites an existing value.
    setenv(name.c_str(), value->c_str(), 1);
  } else {
    unsetenv(name.c_str());
  }
}

}  // namespace lirato::testing
