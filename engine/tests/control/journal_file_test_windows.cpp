// The journal's file on Windows: an append-only handle flushed with FlushFileBuffers, and the
// LockFileEx lock on its first byte that keeps a second opener out (the journal and agent.lock).

#include <gtest/gtest.h>

#include "control/journal_file.hpp"
#include "support/temp_dir.hpp"

namespace lirato::control {
namespace {

// The whole file, read piece by piece.
std::string readAll(JournalFile& f) {
  std::string out;
  char buf[4096];
  for (;;) {
    const auto got = f.readAt(out.size(), buf, sizeof buf).value();
    if (got == 0) return out;
    out.append(buf, got);
  }
}

TEST(WindowsJournalFile, AppendsFlushesAndReadsBack) {
  testing::TempDir dir;
  const auto path = dir.path() / "journal.jsonl";
  {
    auto f = JournalFile::open(path);
    ASSERT_TRUE(f) << f.error().text();
    EXPECT_EQ(readAll(**f), "");
    ASSERT_FALSE((*f)->append("{\"a\":1}\n"));
    ASSERT_FALSE((*f)->sync());
    ASSERT_FALSE((*f)->append(std::string(100000, 'x') + "\n"));  // more than one read's worth
    EXPECT_EQ(readAll(**f).size(), 8u + 100001u);
    ASSERT_FALSE((*f)->close());
    EXPECT_FALSE((*f)->close()) << "closing twice is no error";
    EXPECT_EQ((*f)->append("y").text(), "archivo cerrado");
  }
  auto again = JournalFile::open(path);
  ASSERT_TRUE(again);
  ASSERT_FALSE((*again)->append("{\"b\":2}\n"));
  const auto text = readAll(**again);
  EXPECT_TRUE(text.starts_with("{\"a\":1}\n")) << "appends never overwrite";
  EXPECT_TRUE(text.ends_with("\n{\"b\":2}\n"));
}

TEST(WindowsJournalFile, TheLockKeepsASecondOpenerOutUntilTheFirstCloses) {
  testing::TempDir dir;
  const auto path = dir.path() / "agent.lock";
  auto first = JournalFile::open(path);
  ASSERT_TRUE(first);
  ASSERT_FALSE(lockJournal(**first));
  auto second = JournalFile::open(path);
  ASSERT_TRUE(second) << "the file itself is shared; the lock is what excludes";
  EXPECT_EQ(lockJournal(**second).text(), "el archivo está bloqueado por otro proceso");
  ASSERT_FALSE((*first)->append("dueño\n")) << "the holder still writes";
  ASSERT_FALSE((*first)->close());
  EXPECT_FALSE(lockJournal(**second));
}

}  // namespace
}  // namespace lirato::control
