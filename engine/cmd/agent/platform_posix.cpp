#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "base/format.hpp"
#include "platform.hpp"

namespace lirato::agent::platform {

Result<std::FILE*> openLogFile(const std::filesystem::path& dir, const std::string& name) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return fail(Error(format("mkdir %s: %s", dir.string(), std::strerror(errno))));
  }
  const auto path = dir / name;
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return fail(Error(format("open %s: %s", path.string(), std::strerror(errno))));
  std::FILE* f = ::fdopen(fd, "a");
  if (!f) {
    ::close(fd);
    return fail(Error(format("open %s: %s", path.string(), std::strerror(errno))));
  }
  return f;
}

// SIGINT and SIGTERM are blocked in the process and taken by one watcher thread, so the
// cancellation runs as ordinary code rather than inside a signal handler.
struct InterruptHandler::Impl {
  sigset_t set{};
  sigset_t previous{};
  std::jthread watcher;
};

InterruptHandler::InterruptHandler(Context ctx) : impl_(new Impl) {
  sigemptyset(&impl_->set);
  sigaddset(&impl_->set, SIGINT);
  sigaddset(&impl_->set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &impl_->set, &impl_->previous);
  impl_->watcher = std::jthread([set = impl_->set, ctx](std::stop_token stop) {
    const timespec tick{0, 100'000'000};
    while (!stop.stop_requested()) {
      if (::sigtimedwait(&set, nullptr, &tick) > 0) ctx.cancel();
    }
  });
}

InterruptHandler::~InterruptHandler() {
  impl_->watcher.request_stop();
  impl_->watcher.join();
  pthread_sigmask(SIG_SETMASK, &impl_->previous, nullptr);
  delete impl_;
}

}  // namespace lirato::agent::platform
