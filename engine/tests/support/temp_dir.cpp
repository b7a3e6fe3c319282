/*
 * Implements the shared test fixtures: a unique temporary folder deleted with its contents, an
 * environment variable that reverts when its scope ends, whole-file read and write, and the bin
 * folder path. The platform-specific steps are delegated to makeUniqueDir and setEnv.
 */
#include "support/temp_dir.hpp"

#include "support/test_platform.hpp"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace lirato::testing {

TempDir::TempDir() {
  // Throws if no folder can be created, so a TempDir always owns an existing folder.
  path_ = makeUniqueDir(std::filesystem::temp_directory_path(), "lirato-test-");
}

TempDir::~TempDir() {
  // Every filesystem call takes `ec`, so the destructor never throws. Walking stops at the first
  // error and removal is still attempted.
  std::error_code ec;
  // Tests may leave read-only folders behind; give the owner access back before removing.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // Symlinked folders are skipped so that permissions are never changed outside the temporary
    // tree.
    if (it->is_directory(ec) && !it->is_symlink(ec)) {
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ec);
    }
  }
  std::filesystem::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  // old_ stays nullopt when the variable was unset, so the destructor unsets it again rather than
  // leaving it empty.
  if (const char* old = std::getenv(name_.c_str())) old_ = old;
  setEnv(name_, value);
}

ScopedEnv::~ScopedEnv() {
  setEnv(name_, old_);
}

std::string readFile(const std::filesystem::path& p) {
  // A missing or unreadable file gives an empty string, not an error.
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void writeFile(const std::filesystem::path& p, const std::string& text) {
  // trunc replaces any existing content, and write failures are not reported.
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

std::filesystem::path binPath(const std::string& name) { return std::filesystem::path(LIRATO_BIN_DIR) / name; }

}  // namespace lirato::testing
