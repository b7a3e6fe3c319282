#pragma once
// Real child processes for end-to-end tests: run a program to completion with given input,
// keep one running and talk to it line by line, or drive it through a pseudo-terminal.

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace lirato::testing {

struct ChildOptions {
  std::vector<std::string> args;                           // without the program
  std::map<std::string, std::optional<std::string>> env;  // overrides; nullopt removes
  std::string stdinText;                                   // written, then stdin is closed
  bool closeStdin = true;
  std::chrono::milliseconds timeout{60000};
};

struct ChildResult {
  int exitCode = -1;  // -1 when killed by a signal or timed out
  int signal = 0;
  std::string out;
  std::string err;
};

ChildResult runChild(const std::filesystem::path& program, const ChildOptions& opts);

// A long-running child with its three standard streams piped.
class Child {
 public:
  Child(const std::filesystem::path& program, const ChildOptions& opts);
  ~Child();  // kills the child if still running
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  int pid() const { return pid_; }
  void write(const std::string& text);
  void closeStdin();
  // The next whole line of standard output (without its line feed), or nullopt on timeout/EOF.
  std::optional<std::string> readLine(std::chrono::milliseconds timeout);
  // Waits until standard error has a line containing `needle`; returns whether it appeared.
  bool waitForErr(const std::string& needle, std::chrono::milliseconds timeout);
  std::string errText();  // standard error received so far
  // Standard error received since the last call, forgotten here. A long run calls it now and
  // then: a pipe nobody reads fills up and stops a child that logs a lot.
  std::string takeErr();
  void signal(int sig);
  // Waits for the exit; returns the exit code (-1 for a signal or timeout).
  int wait(std::chrono::milliseconds timeout);

 private:
  void pump(std::chrono::milliseconds timeout);
  int pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  std::string outBuf_, errBuf_;
  bool exited_ = false;
  int exitCode_ = -1;
};

struct PtyResult {
  int exitCode = -1;
  std::string screen;  // everything the terminal showed (echo included)
};

// Runs the program on a pseudo-terminal; at each step, once `waitFor` (if not empty) has
// appeared on the screen (and, with `hidden`, once the terminal no longer echoes), `action`
// (if any) runs and then `input` is written.
struct PtyStep {
  std::string waitFor;
  std::string input;
  std::function<void()> action = {};
  bool hidden = false;
};
PtyResult runInPty(const std::filesystem::path& program, const std::vector<std::string>& args,
                   const std::map<std::string, std::optional<std::string>>& env, const std::vector<PtyStep>& steps,
                   std::chrono::milliseconds timeout = std::chrono::milliseconds(30000));

}  // namespace lirato::testing
