/*
 * Runs a program as a child process for the tests, either over three pipes through Child or on a
 * pseudo-terminal through runInPty. Child's constructor forks and execs, optionally feeds stdin,
 * and pump drains stdout and stderr into buffers that readLine, waitForErr, errText and takeErr
 * read. wait reaps the process, then drains both pipes to end of file. runChild wraps this into
 * one blocking run, and runInPty answers expected screen text with scripted input.
 */
#include "support/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace lirato::testing {

namespace {

using Clock = std::chrono::steady_clock;

// Runs only in the forked child. A value in env sets the variable and an empty optional removes
// it. argv[0] is the program path. If execv returns, the child exits with 127, and _exit skips the
// parent's atexit handlers and stdio flushing.
[[noreturn]] void execChild(const std::filesystem::path& program, const std::vector<std::string>& args,
                            const std::map<std::string, std::optional<std::string>>& env) {
  for (const auto& [k, v] : env) {
    if (v) {
      setenv(k.c_str(), v->c_str(), 1);
    } else {
      unsetenv(k.c_str());
    }
  }
  std::vector<std::string> all{program.string()};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers point into `all`, which stays alive until execv replaces the process.
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  execv(program.c_str(), argv.data());
  _exit(127);
}

// A normal exit yields its status, and death by signal yields code -1 plus the signal. Any other
// status leaves both outputs untouched.
void decodeStatus(int status, int& code, int& sig) {
  if (WIFEXITED(status)) {
    code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    code = -1;
    sig = WTERMSIG(status);
  }
}

}  // namespace

Child::Child(const std::filesystem::path& program, const ChildOptions& opts) {
  int in[2], out[2], err[2];
  // O_CLOEXEC keeps the original pipe ends out of the exec'd program. The dup2 copies on 0, 1 and
  // 2 lose the flag, so only the standard streams survive exec.
  if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) throw std::runtime_error("pipe");
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork");
  if (pid_ == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    execChild(program, opts.args, opts.env);
  }
  // The parent must close the child's ends, or reads on out_ and err_ would never see end of file.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  in_ = in[1];
  out_ = out[0];
  err_ = err[0];
  ::signal(SIGPIPE, SIG_IGN);
  if (!opts.stdinText.empty()) write(opts.stdinText);
  if (opts.closeStdin) closeStdin();
}

Child::~Child() {
  if (!exited_ && pid_ > 0) {
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  for (int fd : {in_, out_, err_}) {
    if (fd >= 0) close(fd);
  }
}

void Child::write(const std::string& text) {
  std::size_t done = 0;
  // Continues after partial writes and EINTR, and stops silently on any other error.
  while (done < text.size() && in_ >= 0) {
    const ssize_t n = ::write(in_, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    done += static_cast<std::size_t>(n);
  }
}

void Child::closeStdin() {
  if (in_ >= 0) close(in_);
  in_ = -1;
}

// Waits up to timeout, then reads at most one chunk from each ready stream. A read of 0 means end
// of file: the descriptor is closed and set to -1, which poll ignores afterwards.
void Child::pump(std::chrono::milliseconds timeout) {
  pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
  if (poll(fds, 2, static_cast<int>(timeout.count())) <= 0) return;
  char buf[65536];
  for (int i = 0; i < 2; ++i) {
    if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
    const ssize_t n = read(fds[i].fd, buf, sizeof buf);
    if (n > 0) {
      (i == 0 ? outBuf_ : errBuf_).append(buf, static_cast<std::size_t>(n));
    } else if (n == 0) {
      close(fds[i].fd);
      (i == 0 ? out_ : err_) = -1;
    }
  }
}

std::optional<std::string> Child::readLine(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    // Only complete lines are returned; trailing text without a newline stays buffered.
    if (auto nl = outBuf_.find('\n'); nl != std::string::npos) {
      std::string line = outBuf_.substr(0, nl);
      outBuf_.erase(0, nl + 1);
      return line;
    }
    if (out_ < 0) return std::nullopt;
    // Recomputed each round, so many short pumps still fit inside one overall timeout.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return std::nullopt;
    pump(left);
  }
}

bool Child::waitForErr(const std::string& needle, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    // Searches everything buffered so far, so text printed before this call matches at once.
    if (errBuf_.find(needle) != std::string::npos) return true;
    if (err_ < 0) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pump(left);
  }
}

std::string Child::errText() {
  pump(std::chrono::milliseconds(0));
  return errBuf_;
}

std::string Child::takeErr() {
  pump(std::chrono::milliseconds(0));
  // Emptying the buffer makes later searches see only newer output.
  return std::exchange(errBuf_, std::string());
}

void Child::signal(int sig) {
  if (!exited_) kill(pid_, sig);
}

// Returns -1 on timeout, otherwise the exit code, which is also -1 after a fatal signal. Pumping
// while waiting keeps the child from blocking on a full pipe.
int Child::wait(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (!exited_) {
    int status = 0;
    const pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      exited_ = true;
      int sig = 0;
      decodeStatus(status, exitCode_, sig);
      break;
    }
    if (Clock::now() >= deadline) return -1;
    pump(std::chrono::milliseconds(10));
  }
  // Collect whatever is still in the pipes.
  while (out_ >= 0 || err_ >= 0) pump(std::chrono::milliseconds(100));
  return exitCode_;
}

ChildResult runChild(const std::filesystem::path& program, const ChildOptions& opts) {
  Child child(program, opts);
  ChildResult r;
  r.exitCode = child.wait(opts.timeout);
  // Read after wait has drained both pipes; stdout text without a final newline is dropped.
  r.err = child.errText();
  while (auto line = child.readLine(std::chrono::milliseconds(0))) r.out += *line + "\n";
  return r;
}

PtyResult runInPty(const std::filesystem::path& program, const std::vector<std::string>& args,
                   const std::map<std::string, std::optional<std::string>>& env, const std::vector<PtyStep>& steps,
                   std::chrono::milliseconds timeout) {
  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) throw std::runtime_error("forkpty");
  if (pid == 0) execChild(program, args, env);
  PtyResult r;
  const auto deadline = Clock::now() + timeout;
  std::size_t step = 0;
  std::size_t searchFrom = 0;
  bool eof = false;
  while (Clock::now() < deadline) {
    if (step < steps.size()) {
      // An empty waitFor fires at once. Otherwise only text after the previous match is searched,
      // so a repeated prompt answers each step once.
      const auto at = steps[step].waitFor.empty() ? searchFrom : r.screen.find(steps[step].waitFor, searchFrom);
      if (at != std::string::npos && steps[step].hidden) {
        termios t{};
        // A hidden step waits until the terminal stops echoing, and also while tcgetattr fails,
        // reading the screen meanwhile.
        if (tcgetattr(master, &t) != 0 || (t.c_lflag & ECHO)) {
          pollfd fd{master, POLLIN, 0};
          if (poll(&fd, 1, 5) > 0) {
            char buf[4096];
            const ssize_t n = read(master, buf, sizeof buf);
            if (n > 0) r.screen.append(buf, static_cast<std::size_t>(n));
          }
          continue;
        }
      }
      if (at != std::string::npos) {
        searchFrom = at + steps[step].waitFor.size();
        if (steps[step].action) steps[step].action();
        ssize_t ignored = ::write(master, steps[step].input.data(), steps[step].input.size());
        (void)ignored;
        ++step;
        continue;
      }
    }
    if (eof) break;
    pollfd fd{master, POLLIN, 0};
    if (poll(&fd, 1, 50) > 0) {
      char buf[4096];
      const ssize_t n = read(master, buf, sizeof buf);
      if (n > 0) {
        r.screen.append(buf, static_cast<std::size_t>(n));
      } else {
        eof = true;  // EIO once the child has gone
      }
    }
  }
  // The deadline passed before end of file, so the child is killed before the blocking waitpid.
  if (!eof) kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  int sig = 0;
  decodeStatus(status, r.exitCode, sig);
  close(master);
  return r;
}

}  // namespace lirato::testing
