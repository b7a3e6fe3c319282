#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <thread>

#include "base/format.hpp"
#include "platform.hpp"

namespace lirato::agent::platform {

std::vector<std::string> programArguments(int argc, char** argv) {
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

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
// cancellation runs as ordinary code rather than inside a signal handler. The watcher sleeps
// until a signal comes (an engine that idles must not wake ten times a second to look); to end
// it, the handler asks it to stop and then sends SIGTERM to that thread alone.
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
    for (;;) {
      const int sig = ::sigwaitinfo(&set, nullptr);
      if (stop.stop_requested()) return;
      if (sig > 0) ctx.cancel();
    }
  });
}

InterruptHandler::~InterruptHandler() {
  impl_->watcher.request_stop();
  // Pending for the watcher until its next wait if it is not waiting yet, so it cannot be missed.
  pthread_kill(impl_->watcher.native_handle(), SIGTERM);
  impl_->watcher.join();
  pthread_sigmask(SIG_SETMASK, &impl_->previous, nullptr);
  delete impl_;
}

// The context's end is turned into a byte on a pipe, so one poll waits for input and for it.
struct InputReader::Impl {
  int fd = -1;
  int wake[2] = {-1, -1};
  Context ctx;
  std::optional<std::stop_callback<std::function<void()>>> onStop;
};

InputReader::InputReader(int fd, const Context& ctx) : impl_(new Impl) {
  impl_->fd = fd;
  impl_->ctx = ctx;
  if (::pipe2(impl_->wake, O_CLOEXEC | O_NONBLOCK) != 0) impl_->wake[0] = impl_->wake[1] = -1;
  const int writeEnd = impl_->wake[1];
  impl_->onStop.emplace(ctx.token(), std::function<void()>([writeEnd] {
                          if (writeEnd >= 0) {
                            const char b = 1;
                            [[maybe_unused]] const auto n = ::write(writeEnd, &b, 1);
                          }
                        }));
}

InputReader::~InputReader() {
  impl_->onStop.reset();
  for (int fd : impl_->wake) {
    if (fd >= 0) ::close(fd);
  }
  delete impl_;
}

long InputReader::read(char* buf, std::size_t size) {
  for (;;) {
    if (impl_->ctx.done()) return 0;
    pollfd fds[2] = {{impl_->fd, POLLIN, 0}, {impl_->wake[0], POLLIN, 0}};
    const int ready = ::poll(fds, impl_->wake[0] >= 0 ? 2 : 1, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (impl_->ctx.done()) return 0;
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      const ssize_t n = ::read(impl_->fd, buf, size);
      if (n < 0 && errno == EINTR) continue;
      return static_cast<long>(n);
    }
  }
}

}  // namespace lirato::agent::platform
