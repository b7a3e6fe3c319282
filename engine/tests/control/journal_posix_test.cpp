#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>
#include <future>

#include "control/journal.hpp"
#include "control/runtime.hpp"
#include "support/https_test_server.hpp"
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

// A small tmpfs of its own, so a test can fill a real disk; needs root (mount).
class SmallDisk {
 public:
  explicit SmallDisk(const std::filesystem::path& at) : at_(at) {
    std::filesystem::create_directories(at_);
    mounted_ = ::geteuid() == 0 && ::mount("tmpfs", at_.c_str(), "tmpfs", 0, "size=64k,mode=0700") == 0;
  }
  ~SmallDisk() {
    if (mounted_) ::umount(at_.c_str());
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  bool mounted() const { return mounted_; }

  // Writes a file that takes all the space left.
  void fill(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    const std::string block(4096, 'x');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    ::close(fd);
  }

 private:
  std::filesystem::path at_;
  bool mounted_ = false;
};

// A short write (the file size cap lets part of the line through) and a full disk: the
// entry that failed is cut off again, so the file still ends with the last whole entry.
TEST(JournalPosix, AFailedAppendLeavesNoHalfEntry) {
  testing::TempDir dir;
  {
    auto j = openJournal(dir.path(), "key");
    ASSERT_TRUE(j.has_value()) << j.error().text();
    ASSERT_FALSE((*j)->record("cmd-0", std::nullopt));
    const std::string before = testing::readFile((*j)->path());
    Error err;
    {
      FileSizeCap cap(static_cast<rlim_t>(before.size() + 20));
      err = (*j)->record("cmd-1", std::nullopt);
    }
    ASSERT_TRUE(err);
    EXPECT_NE(errors::find<PersistenceError>(err), nullptr) << err.text();
    EXPECT_EQ(testing::readFile((*j)->path()), before);
    ASSERT_FALSE((*j)->record("cmd-1", std::nullopt));  // the cap is gone: writing goes on
  }

  SmallDisk disk(dir.path() / "disk");
  if (!disk.mounted()) GTEST_SKIP() << "a full disk needs a tmpfs of its own, which needs root";
  auto j = openJournal(dir.path() / "disk" / "state", "key");
  ASSERT_TRUE(j.has_value()) << j.error().text();
  disk.fill(dir.path() / "disk" / "filler");
  // The journal's last block may still have room: entries go in until the disk refuses one.
  std::string before;
  Error err;
  for (int i = 0; !err; ++i) {
    before = testing::readFile((*j)->path());
    ASSERT_LT(before.size(), 64u * 1024u) << "the disk never filled";
    err = (*j)->record("cmd-" + std::to_string(i), std::nullopt);
  }
  EXPECT_NE(err.text().find(std::strerror(ENOSPC)), std::string::npos) << err.text();
  EXPECT_EQ(testing::readFile((*j)->path()), before);
  // With space again, the same entry goes in.
  std::filesystem::remove(dir.path() / "disk" / "filler");
  EXPECT_FALSE((*j)->record("cmd-x", std::nullopt));
  ASSERT_FALSE((*j)->close());
  auto again = openJournal(dir.path() / "disk" / "state", "key");
  ASSERT_TRUE(again.has_value()) << again.error().text();
  EXPECT_TRUE((*again)->results().contains("cmd-x"));
}

// The runtime with a journal it cannot write (the file may not grow): the engine goes on,
// the server's command is neither run nor confirmed, a desktop play is refused with the disk
// message, and once the journal can be written again the command is confirmed, once.
TEST(JournalPosix, AJournalThatCannotBeWrittenPausesCommandsNotTheEngine) {
  const std::string api = "/api/v1/engine";
  testing::TempDir dir;
  testing::HttpsTestServer server;
  server.script(api + "/sessions",
                {testing::Reply::json(201, R"({"data":{"device_id":"dev-1","session_id":"ses-1",)"
                                           R"("heartbeat_interval_seconds":1,"poll_interval_seconds":1,"websocket":null}})")});
  server.script(api + "/config", {testing::Reply::json(200, R"({"data":{"profile":"configuration_only",)"
                                                            R"("device_id":"dev-1","config_revision":1,"zones":[]}})")});
  // The server lists the command until its result arrives.
  std::atomic<bool> confirmed = false;
  server.handle(api + "/commands", [&](const testing::SeenRequest&) {
    return testing::Reply::json(200, confirmed ? R"({"data":[]})"
                                               : R"({"data":[{"command_id":"c1","sequence":1,"zone_id":"z",)"
                                                 R"("config_revision":1,"action":"stop","song_id":null,)"
                                                 R"("expires_at":"2200-01-01T00:00:00Z"}]})");
  });
  server.handle(api + "/commands/c1/result", [&](const testing::SeenRequest&) {
    confirmed = true;
    return testing::Reply::text(204);
  });
  server.script(api + "/heartbeat", {testing::Reply::text(204)});
  const auto confirmations = [&] {
    std::size_t n = 0;
    for (const auto& r : server.requests()) n += r.method == "PUT" && r.path == api + "/commands/c1/result" ? 1u : 0u;
    return n;
  };

  std::mutex mu;  // guards what the observer saw
  std::condition_variable cv;
  std::vector<std::string> logs;
  std::vector<std::string> codes;  // each log event's notice code
  std::vector<Result> results;
  int syncs = 0;
  const Observer observer = [&](const DesktopEvent& ev) {
    std::lock_guard lock(mu);
    if (ev.Type == "log") logs.push_back(ev.Message);
    if (ev.Type == "log") codes.push_back(ev.Code);
    if (ev.Type == "command_result" && ev.Result) results.push_back(*ev.Result);
    if (ev.Type == "connection" && ev.Channel == "sync") ++syncs;
    cv.notify_all();
  };
  const auto waitFor = [&](const std::function<bool()>& pred) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, std::chrono::seconds(120), pred);
  };

  DesktopQueue requests(16);
  const Context ctx = Context().withCancel();
  std::future<Error> run;
  {
    FileSizeCap cap(0);
    testing::ScopedEnv ca("ENGINE_CA_FILE", server.caFile().string());
    run = std::async(std::launch::async, [&, url = server.url()] {
      return RunProfileDesktop(ctx, url, "tok", "test", dir.path(), kProfileConfigurationOnly, nullptr, observer,
                               &requests);
    });
    ASSERT_TRUE(waitFor([&] { return !logs.empty(); })) << "the failed write was never told";
    EXPECT_TRUE(logs[0].starts_with("no se pudo guardar el registro durable: ")) << logs[0];
    EXPECT_EQ(codes[0], kNoticeJournalBlocked);
    EXPECT_NE(logs[0].find(std::strerror(EFBIG)), std::string::npos) << logs[0];

    DesktopRequest play;
    play.RequestID = "d1";
    play.ZoneID = "z";
    play.ConfigRevision = 1;
    play.Action = "play";
    ASSERT_TRUE(requests.tryPost(play));
    ASSERT_TRUE(waitFor([&] { return !results.empty(); }));
    ASSERT_TRUE(results[0].Error);
    EXPECT_EQ(results[0].Error->Code, "persistence_failed");
    EXPECT_TRUE(results[0].Error->Message.starts_with("Disco lleno o sin escritura: ")) << results[0].Error->Message;
    EXPECT_EQ(run.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << run.get().text();
    EXPECT_EQ(confirmations(), 0u);
  }
  // The file may grow again: the journal's retry finds out by itself.
  ASSERT_TRUE(waitFor([&] { return logs.size() >= 2; }));
  EXPECT_EQ(logs[1], "registro durable disponible de nuevo; se reanudan las órdenes");
  EXPECT_EQ(codes[1], kNoticeJournalResumed);
  int seen = 0;
  {
    std::lock_guard lock(mu);
    seen = syncs;
  }
  ASSERT_TRUE(waitFor([&] { return syncs >= seen + 1; }));
  EXPECT_EQ(confirmations(), 1u);
  ASSERT_TRUE(waitFor([&] { return syncs >= seen + 2; }));
  EXPECT_EQ(confirmations(), 1u);
  ctx.cancel();
  EXPECT_FALSE(run.get());
  EXPECT_EQ(logs.size(), 2u);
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
