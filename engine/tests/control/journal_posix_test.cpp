#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include "control/journal.hpp"
#include "support/temp_dir.hpp"

namespace lirato::control {
namespace {

// Caps the size of files this process may write, so the next append fails with EFBIG.
class FileSizeCap {
 public:
  explicit FileSizeCap(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &old_);
    oldHandler_ = signal(SIGXFSZ, SIG_IGN);
    rlimit cap = old_;
    cap.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &cap);
  }
  ~FileSizeCap() {
    setrlimit(RLIMIT_FSIZE, &old_);
    signal(SIGXFSZ, oldHandler_);
  }
  FileSizeCap(const FileSizeCap&) = delete;
  FileSizeCap& operator=(const FileSizeCap&) = delete;

 private:
  rlimit old_{};
  sighandler_t oldHandler_ = nullptr;
};

TEST(JournalPosix, FailedWriteLeavesResultsUnchanged) {
  testing::TempDir dir;
  auto j = openJournal(dir.path(), "key");
  ASSERT_TRUE(j.has_value()) << j.error().text();
  ASSERT_FALSE((*j)->record("a", std::nullopt));
  const auto before = (*j)->results();
  const auto size = std::filesystem::file_size((*j)->path());
  Error err;
  {
    FileSizeCap cap(static_cast<rlim_t>(size));
    err = (*j)->record("a", succeeded());
  }
  ASSERT_TRUE(err);
  const auto* pe = errors::find<PersistenceError>(err);
  ASSERT_NE(pe, nullptr) << err.text();
  EXPECT_TRUE(err.text().starts_with("no se pudo guardar el registro durable: ")) << err.text();
  EXPECT_EQ(err.text(), "no se pudo guardar el registro durable: " + pe->Err.text());
  EXPECT_TRUE(err.cause().sameAs(pe->Err));
  EXPECT_EQ((*j)->results(), before);
}

TEST(JournalPosix, OwnerOnlyFolderAndFile) {
  testing::TempDir dir;
  auto j = openJournal(dir.path() / "a" / "journal", "key");
  ASSERT_TRUE(j.has_value()) << j.error().text();
  struct stat st {};
  ASSERT_EQ(stat((dir.path() / "a" / "journal").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(stat((*j)->path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace
}  // namespace lirato::control
