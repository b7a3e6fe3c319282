#pragma once
// What the long-running venue benchmarks share: the clock and /proc readings they report (RSS,
// open files and threads of a process; the engine the app runs), the real `desktop` app driven
// through its UI test driver, the tone songs they play, and the tally of the simulator's
// commands (lost, executed twice, confirmed again) across its runs.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "support/child_process.hpp"
#include "support/simulator.hpp"

namespace lirato::bench {

double wallNow();
std::string slurp(const std::string& path);
// utime + stime of a process (all its threads), in clock ticks; -1 when it cannot be read.
long long cpuTicks(pid_t pid);
// RFC 3339 ("...Z" or with an offset) or a local ISO time without offset, to seconds since 1970.
double parseTime(const std::string& text);

struct Usage {
  long long rssKiB = -1;
  int files = -1;
  int threads = -1;
};
Usage usageOf(pid_t pid);
nlohmann::json usageJson(const Usage& u);
// The engine process the app runs: a child of `parent` named "engine"; -1 when none runs.
pid_t engineOf(pid_t parent);

// The real desktop app with its UI test driver on, configured like `machine`'s engine.
class App {
 public:
  // `extraEnv` replaces members of the machine's environment (e.g. where SDL writes).
  App(const testing::EngineMachine& machine, const testing::SimulatorProcess& sim,
      const std::map<std::string, std::optional<std::string>>& extraEnv = {});

  pid_t pid() const { return child_->pid(); }
  nlohmann::json ask(const std::string& command);
  bool click(const std::string& name);
  nlohmann::json controller(const std::string& property);
  // The activity log entries not seen before, merged into `log` (the app keeps a bounded log).
  void collect(std::vector<std::pair<double, std::string>>& log);
  void close();
  void kill();
  // Reads away the app's standard error, so that a long run never fills its pipe.
  void drainLog() { (void)child_->takeErr(); }

 private:
  std::unique_ptr<testing::Child> child_;
  std::set<std::pair<double, std::string>> seen_;
};

// A mono sine of `hz` lasting `seconds`, made once with sox and lame and cached in `cache`.
std::filesystem::path toneSong(const std::filesystem::path& cache, int hz, int seconds);

// Turns `argv[0]` into a run under xvfb-run when there is no display; returns only when there is
// one (or when exec failed, with false).
bool ensureDisplay(int argc, char** argv);

// Every command the simulators saw (one simulator per outage, each absorbed once as it ends),
// merged by identifier, and what their results say.
class CommandTally {
 public:
  void absorb(const nlohmann::json& state);
  const nlohmann::json& commands() const { return commands_; }
  const nlohmann::json& sessions() const { return sessions_; }

  struct Counts {
    int queued = 0, succeeded = 0, failed = 0, executionUnknown = 0, reconfirmed = 0, lost = 0, twice = 0;
    nlohmann::json lostIds = nlohmann::json::array();
  };
  Counts count() const;

 private:
  nlohmann::json commands_ = nlohmann::json::object();
  nlohmann::json sessions_ = nlohmann::json::array();
};

// The simulator's whole admin state with a time limit of its own: late in a long run it holds
// thousands of commands and heartbeats, which a busy machine serialises slowly.
nlohmann::json stateWithin(const testing::SimulatorProcess& sim, std::chrono::milliseconds limit);

// Commands the engine's journals in `journalDir` started more than once.
int journalStartedTwice(const std::filesystem::path& journalDir);

}  // namespace lirato::bench
