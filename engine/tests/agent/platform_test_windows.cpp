// The program entry's Windows facilities: the day's log file and the standard-input reader over a
// real pipe, including a run that ends while the reader waits on an idle pipe.

#include <gtest/gtest.h>

#define WIN32_LEAN_AND_MEAN
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <future>
#include <string>

#include "platform.hpp"
#include "support/temp_dir.hpp"

namespace lirato::agent::platform {
namespace {

using namespace std::chrono_literals;

struct Pipe {
  int readFd = -1;
  HANDLE writeEnd = nullptr;
  Pipe() {
    HANDLE readEnd = nullptr;
    EXPECT_TRUE(CreatePipe(&readEnd, &writeEnd, nullptr, 0));
    readFd = _open_osfhandle(reinterpret_cast<intptr_t>(readEnd), _O_RDONLY | _O_BINARY);
  }
  ~Pipe() {
    closeWriter();
    if (readFd >= 0) _close(readFd);
  }
  void write(const std::string& s) {
    DWORD put = 0;
    ASSERT_TRUE(WriteFile(writeEnd, s.data(), static_cast<DWORD>(s.size()), &put, nullptr));
  }
  void closeWriter() {
    if (writeEnd != nullptr) CloseHandle(writeEnd);
    writeEnd = nullptr;
  }
};

TEST(WindowsInputReader, ReadsLinesThenTheEndOfInput) {
  Pipe pipe;
  Context ctx;
  InputReader reader(pipe.readFd, ctx);
  pipe.write("{\"id\":\"1\"}\nstop\n");
  std::string got;
  char buf[4];  // smaller than what is waiting: the rest comes with the next reads
  while (got.size() < 16) {
    const long n = reader.read(buf, sizeof buf);
    ASSERT_GT(n, 0);
    got.append(buf, static_cast<std::size_t>(n));
  }
  EXPECT_EQ(got, "{\"id\":\"1\"}\nstop\n");
  pipe.closeWriter();
  EXPECT_EQ(reader.read(buf, sizeof buf), 0);
  EXPECT_EQ(reader.read(buf, sizeof buf), 0) << "the end stays the end";
}

TEST(WindowsInputReader, TheRunsEndInterruptsAWaitOnAnIdlePipe) {
  Pipe pipe;
  Context ctx;
  auto reader = std::make_unique<InputReader>(pipe.readFd, ctx);
  auto pending = std::async(std::launch::async, [&] {
    char buf[64];
    return reader->read(buf, sizeof buf);
  });
  ASSERT_EQ(pending.wait_for(200ms), std::future_status::timeout) << "nothing was written";
  ctx.cancel();
  ASSERT_EQ(pending.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(pending.get(), 0);
  char buf[8];
  EXPECT_EQ(reader->read(buf, sizeof buf), 0);
  reader.reset();  // the reader thread may still be blocked in the pipe; destruction must not wait for it
}

TEST(WindowsLogFile, AppendsAcrossOpensAndCreatesTheFolder) {
  testing::TempDir tmp;
  const auto dir = tmp.path() / "logs";
  for (const char* line : {"primera\n", "segunda\n"}) {
    auto f = openLogFile(dir, "2026-12-16.log");
    ASSERT_TRUE(f) << f.error().text();
    std::fputs(line, *f);
    std::fclose(*f);
  }
  EXPECT_EQ(testing::readFile(dir / "2026-12-16.log"), "primera\nsegunda\n");

  testing::writeFile(tmp.path() / "file", "x");
  auto bad = openLogFile(tmp.path() / "file" / "logs", "x.log");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().text().starts_with("mkdir ")) << bad.error().text();
}

}  // namespace
}  // namespace lirato::agent::platform
