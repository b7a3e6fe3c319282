#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/file.hpp"
#include "support/temp_dir.hpp"

namespace lirato::files {
namespace {

namespace fs = std::filesystem;

// Every mode refuses what is not a regular file, at once: a FIFO without a writer would block
// a plain open (or the first read) forever, and a link would be followed.
TEST(RegularFile, LinksFIFOsAndFoldersAreRefusedAtOnce) {
  testing::TempDir dir;
  const fs::path target = dir.path() / "target";
  testing::writeFile(target, "{}");
  const fs::path fifo = dir.path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path link = dir.path() / "link";
  fs::create_symlink(target, link);
  const fs::path dangling = dir.path() / "dangling";
  fs::create_symlink(dir.path() / "nowhere", dangling);
  fs::create_directory(dir.path() / "folder");

  struct Case {
    fs::path path;
    std::string reason;
  };
  const Case cases[] = {
      {fifo, "no es un archivo regular"},
      {dir.path() / "folder", ""},  // the system's own reason (read-write opens of a folder fail before the check)
      {link, "Too many levels of symbolic links"},
      {dangling, "Too many levels of symbolic links"},
  };
  for (Mode mode : {Mode::Read, Mode::Lock, Mode::Append}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.path.filename().string() + " mode " + std::to_string(static_cast<int>(mode)));
      auto h = openRegular(c.path, mode);
      ASSERT_FALSE(h.has_value());
      if (!c.reason.empty()) {
        EXPECT_EQ(h.error().text(), c.reason);
      }
    }
  }
  EXPECT_FALSE(fs::exists(dir.path() / "nowhere"));  // a dangling link created nothing
  EXPECT_EQ(testing::readFile(target), "{}");
}

TEST(RegularFile, ReadsCreatesAndAppends) {
  testing::TempDir dir;
  const fs::path path = dir.path() / "data";
  auto missing = openRegular(path, Mode::Read);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().text(), "No such file or directory");

  auto h = openRegular(path, Mode::Append);
  ASSERT_TRUE(h.has_value()) << h.error().text();
  struct stat st {};
  ASSERT_EQ(::fstat(static_cast<int>(*h), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::write(static_cast<int>(*h), "hola", 4), 4);
  ASSERT_EQ(::write(static_cast<int>(*h), " mundo", 6), 6);
  EXPECT_EQ(size(*h).value(), 10u);
  char buf[16] = {};
  EXPECT_EQ(readAt(*h, 5, buf, sizeof buf).value(), 5u);
  EXPECT_EQ(std::string(buf, 5), "mundo");
  EXPECT_EQ(readAt(*h, 10, buf, sizeof buf).value(), 0u);
  close(*h);

  auto again = openRegular(path, Mode::Read);
  ASSERT_TRUE(again.has_value()) << again.error().text();
  EXPECT_EQ(readAt(*again, 0, buf, 4).value(), 4u);
  EXPECT_EQ(std::string(buf, 4), "hola");
  close(*again);
}

}  // namespace
}  // namespace lirato::files
