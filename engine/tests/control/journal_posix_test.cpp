#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <functional>
#include <future>

#include "control/journal.hpp"
#include "control/runtime.hpp"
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

// A FIFO or a link in place of the journal (or of agent.lock) is refused at once: opening a
// FIFO for reading would wait for a writer, and a link would send the writes elsewhere.
TEST(JournalPosix, OnlyARegularFileIsOpened) {
  const std::string key = "key";
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> plant;
    std::string reason;
  };
  const Case cases[] = {
      {"FIFO", [](const std::filesystem::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
       "no es un archivo regular"},
      {"link to a file",
       [](const std::filesystem::path& p) {
         testing::writeFile(p.parent_path() / "elsewhere", "");
         std::filesystem::create_symlink(p.parent_path() / "elsewhere", p);
       },
       "Too many levels of symbolic links"},
      {"folder", [](const std::filesystem::path& p) { std::filesystem::create_directory(p); }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const auto file = dir.path() / journalFileName(key);
    c.plant(file);
    auto j = openJournal(dir.path(), key);
    ASSERT_FALSE(j.has_value());
    EXPECT_TRUE(j.error().text().starts_with("no se pudo abrir " + file.string() + ": " + c.reason))
        << j.error().text();

    // The runtime's own lock file, before any session: the same refusal, as it is.
    testing::TempDir state;
    c.plant(state.path() / "agent.lock");
    const Context ctx = Context().withCancel();
    auto run = std::async(std::launch::async, [&] {
      return RunProfileDesktop(ctx, "https://127.0.0.1:9", "tok", "test", state.path(), kProfileConfigurationOnly,
                               nullptr, nullptr, nullptr);
    });
    if (run.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      ADD_FAILURE() << "the run went on past its lock file";  // retrying the unreachable server
      ctx.cancel();
    }
    const Error err = run.get();
    EXPECT_TRUE(err.text().starts_with("no se pudo abrir " + (state.path() / "agent.lock").string() + ": " + c.reason))
        << err.text();
  }
}

}  // namespace
}  // namespace lirato::control
