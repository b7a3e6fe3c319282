// Hostile inputs against the real engine. Each input of the table (a /config reply of 8 MiB of
// "[", journal lines of 8 MiB of nesting and of 64 MB, a config.json of 100 MB and one of 50 MB
// of "[") is fed to a fresh `engine run` (release build, SDL's dummy output) on its own private
// machine against lirato-devserver, beside an idle engine in the same run, and a 10 MB journal
// of ordinary entries beside it. Per row it reports the engine's peak resident memory (the
// process's ru_maxrss, from wait4) against the idle engine's, and the time from the moment the
// engine meets the input to its error: from the "conectado" line to the sync error for the
// reply, from the first log line to the error for the journal, from the start of the process to
// the error for config.json. Small inputs that fail the same way are measured beside them as
// references. Goals: at most 16 MiB above the idle engine and 1 s per hostile row; the journal
// start-up at most twice the memory of the entries it keeps (measured in this process by
// opening the same journal and reading the heap in use before and after).
//
//   hostile_inputs_bench

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "control/journal.hpp"
#include "support/simulator.hpp"
#include "support/temp_dir.hpp"

extern char** environ;

using namespace lirato;
using namespace std::chrono_literals;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double kMiB = 1024.0 * 1024.0;
constexpr auto kRowLimit = 120s;  // an engine that meets neither its error nor idleness by then is killed

struct Line {
  Clock::duration at;  // since the start of the process
  std::string text;
};

// One engine process from start to end.
struct Outcome {
  int exitCode = -1;
  long peakKiB = 0;  // ru_maxrss
  std::vector<Line> lines;
  bool timedOut = false;
  const Line* find(const std::string& needle) const {
    for (const Line& l : lines) {
      if (l.text.find(needle) != std::string::npos) return &l;
    }
    return nullptr;
  }
};

// The engine's peak memory must be its own. A process that execs keeps the peak of the image
// it replaced, and a child made by this (large) bench starts as a copy of it; so the engine is
// started by a small fresh copy of this program ("--spawn"), which forks it, reaps it with wait4
// and prints its exit code and ru_maxrss. SIGTERM is kept blocked in that spawner, so a stop
// sent to the process group reaches the engine alone.
int spawnerMain(char** argv) {
  sigset_t term;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  sigprocmask(SIG_BLOCK, &term, nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int devnull = ::open("/dev/null", O_WRONLY);
    ::dup2(devnull, 1);
    sigprocmask(SIG_UNBLOCK, &term, nullptr);
    execv(argv[0], argv);
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  std::printf("%d %ld\n", WIFEXITED(status) ? WEXITSTATUS(status) : -1, usage.ru_maxrss);
  return 0;
}

// Runs `engine run` with `env` laid over this process's environment, collecting standard error
// line by line. `stopWhen` is asked after every line and every 20 ms; once it says so the engine
// gets SIGTERM (an orderly stop).
Outcome runEngine(const std::map<std::string, std::optional<std::string>>& env,
                  const std::function<bool(const Outcome&)>& stopWhen) {
  std::vector<std::string> vars;
  for (char** e = environ; *e; ++e) {
    const std::string v(*e);
    const auto name = v.substr(0, v.find('='));
    if (!env.contains(name)) vars.push_back(v);
  }
  for (const auto& [k, v] : env) {
    if (v) vars.push_back(k + "=" + *v);
  }
  std::vector<char*> envp;
  for (auto& v : vars) envp.push_back(v.data());
  envp.push_back(nullptr);
  std::string self = "/proc/self/exe", spawn = "--spawn", engine = testing::binPath("engine").string(), run = "run";
  char* argv[] = {self.data(), spawn.data(), engine.data(), run.data(), nullptr};

  int err[2], res[2];
  if (pipe2(err, O_CLOEXEC) != 0 || pipe2(res, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, res[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  pid_t pid = -1;
  const auto started = Clock::now();
  const int rc = posix_spawn(&pid, "/proc/self/exe", &actions, &attr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(err[1]);
  ::close(res[1]);
  if (rc != 0) throw std::runtime_error("posix_spawn");

  Outcome out;
  std::string pending;
  bool open = true, signalled = false;
  while (open) {
    pollfd p{err[0], POLLIN, 0};
    ::poll(&p, 1, 20);
    if (p.revents & (POLLIN | POLLHUP)) {
      char buf[65536];
      const ssize_t n = ::read(err[0], buf, sizeof buf);
      if (n <= 0) {
        open = false;
      } else {
        pending.append(buf, static_cast<std::size_t>(n));
        for (auto nl = pending.find('\n'); nl != std::string::npos; nl = pending.find('\n')) {
          out.lines.push_back({Clock::now() - started, pending.substr(0, nl)});
          pending.erase(0, nl + 1);
        }
      }
    }
    if (!signalled && (stopWhen(out) || Clock::now() - started > kRowLimit)) {
      out.timedOut = Clock::now() - started > kRowLimit;
      ::kill(-pid, out.timedOut ? SIGKILL : SIGTERM);
      signalled = true;
    }
  }
  ::close(err[0]);
  std::string result;
  char buf[256];
  for (ssize_t n; (n = ::read(res[0], buf, sizeof buf)) > 0;) result.append(buf, static_cast<std::size_t>(n));
  ::close(res[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (std::sscanf(result.c_str(), "%d %ld", &out.exitCode, &out.peakKiB) != 2) out.timedOut = true;
  return out;
}

void writeRepeated(const std::filesystem::path& path, const std::string& head, char fill, std::size_t n,
                   const std::string& tail) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << head;
  const std::string chunk(1 << 20, fill);
  for (std::size_t left = n; left > 0;) {
    const std::size_t k = std::min(left, chunk.size());
    f.write(chunk.data(), static_cast<std::streamsize>(k));
    left -= k;
  }
  f << tail;
}

// About `bytes` of a journal as a venue's engine writes it: every command started, then finished
// (one in five failed, with its message), each identifier once.
std::size_t writeOrdinaryJournal(const std::filesystem::path& path, std::size_t bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  std::size_t written = 0, commands = 0;
  while (written < bytes) {
    const std::string id = "cmd-" + std::to_string(100000 + commands);
    const std::string start = R"({"command_id":")" + id +
                              R"(","result":null})"
                              "\n";
    const std::string result =
        commands % 5 == 4
            ? R"({"command_id":")" + id +
                  R"(","result":{"outcome":"failed","completed_at":"2026-03-01T10:15:30.123456789Z","error":{"code":"audio_download_failed","message":"descarga fallida: HTTP 404"}}})"
                  "\n"
            : R"({"command_id":")" + id +
                  R"(","result":{"outcome":"succeeded","completed_at":"2026-03-01T10:15:30.123456789Z","error":null}})"
                  "\n";
    f << start << result;
    written += start.size() + result.size();
    ++commands;
  }
  return commands;
}

struct Row {
  std::string input;
  std::string error;  // what the engine said, shortened
  double peakMiB = 0;
  std::optional<double> aboveIdleMiB;
  std::optional<double> ms;  // time to the error
  bool hostile = true;       // the goals apply
  bool ok = true;
};

double mib(long kib) { return static_cast<double>(kib) / 1024.0; }

Row row(std::string input, std::string error, long peakKiB) {
  Row r;
  r.input = std::move(input);
  r.error = std::move(error);
  r.peakMiB = mib(peakKiB);
  return r;
}

std::string shorten(std::string s, std::size_t n = 64) {
  // Cut on a character boundary of the UTF-8 text.
  if (s.size() <= n) return s;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return s.substr(0, n) + "...";
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2 && std::string(argv[1]) == "--spawn") return spawnerMain(argv + 2);
  testing::TempDir root;
  testing::SimulatorProcess sim(root.path() / "sim", testing::threeZoneVenue(1, 1));
  int machines = 0;

  // A private machine configured against the simulator, with the dummy audio driver.
  struct Machine {
    testing::EngineMachine m;
    std::map<std::string, std::optional<std::string>> env;
    std::filesystem::path data() const { return m.programData / "LiratoSound"; }
    std::filesystem::path journal(const testing::SimulatorProcess& s) const {
      return data() / "journal" /
             control::journalFileName(control::journalKey(s.server + "/api/v1/engine", s.deviceID));
    }
  };
  const auto machine = [&] {
    Machine mc{testing::EngineMachine(root.path() / ("machine-" + std::to_string(++machines))), {}};
    mc.m.configure(sim);
    mc.env = mc.m.env(&sim);
    mc.env["SDL_AUDIODRIVER"] = "dummy";
    mc.env["SDL_DISKAUDIOFILE"] = std::nullopt;
    return mc;
  };
  // Stops an engine once it has applied the configuration and reported it: idle from then on.
  const auto untilIdle = [&] {
    const std::int64_t before = sim.state().value("heartbeat_count", 0);
    return [&sim, before](const Outcome&) {
      const auto s = sim.state();
      return s.value("heartbeat_count", 0) > before && !s["heartbeats"].empty() &&
             s["heartbeats"].back().value("applied_config_revision", 0) >= 1;
    };
  };
  const auto untilExit = [](const Outcome&) { return false; };

  std::vector<Row> rows;

  // The idle engine: connected, configuration applied, nothing playing.
  Machine idleMachine = machine();
  const Outcome idle = runEngine(idleMachine.env, untilIdle());
  const double idleMiB = mib(idle.peakKiB);
  const Line* idleConnected = idle.find("conectado");
  Row base = row("idle engine (the baseline)", "", idle.peakKiB);
  base.aboveIdleMiB = 0.0;
  base.hostile = false;
  base.ok = idleConnected != nullptr;
  rows.push_back(base);

  // The engine meets an 8 MiB reply of "[" at its first /config; the next cycle syncs.
  {
    Machine mc = machine();
    sim.admin("POST", "/admin/faults",
              {{"path_prefix", "/config"}, {"status", 200}, {"body", std::string(8 * 1024 * 1024, '[')}, {"count", 1}});
    const Outcome o = runEngine(mc.env, untilIdle());
    const Line* connected = o.find("conectado");
    const Line* error = o.find("Sincronización pendiente");
    Row r =
        row("/config reply: 8 MiB of [", error ? error->text.substr(error->text.find("Sinc")) : "no error", o.peakKiB);
    r.aboveIdleMiB = r.peakMiB - idleMiB;
    if (connected && error) r.ms = ms(error->at - connected->at);
    r.ok = error && !o.timedOut;
    rows.push_back(r);
  }

  // Rows where the engine stops with an error of its own: at the journal (after opening the
  // session and its log), or at config.json (before either). The time runs from the first log
  // line, or from the start of the process when the error is the first line.
  enum class Where { Journal, Config };
  const auto failingRow = [&](const std::string& name, Where where,
                              const std::function<void(const std::filesystem::path&)>& write, bool hostile) {
    Machine mc = machine();
    const auto file = where == Where::Journal ? mc.journal(sim) : mc.data() / "config.json";
    std::filesystem::create_directories(file.parent_path());
    write(file);
    const Outcome o = runEngine(mc.env, untilExit);
    const Line* error = o.find("Error: ");
    Row r = row(name, error ? error->text.substr(error->text.find("Error: ") + 7) : "no error", o.peakKiB);
    r.aboveIdleMiB = r.peakMiB - idleMiB;
    if (error) r.ms = ms(error->at - (error == &o.lines.front() ? Clock::duration::zero() : o.lines.front().at));
    r.hostile = hostile;
    r.ok = error && o.exitCode == 1;
    rows.push_back(r);
  };
  failingRow(
      "reference: journal of one cut line", Where::Journal, [](const auto& p) { testing::writeFile(p, "{\n"); }, false);
  failingRow(
      "journal line: 8 MiB of nesting", Where::Journal,
      [](const auto& p) { writeRepeated(p, R"({"command_id":"a","result":)", '[', 8 * 1024 * 1024, "\n"); }, true);
  failingRow(
      "journal with one 64 MB line", Where::Journal,
      [](const auto& p) { writeRepeated(p, R"({"command_id":")", 'x', 64'000'000, "\",\"result\":null}\n"); }, true);
  failingRow(
      "reference: config.json of one byte", Where::Config, [](const auto& p) { testing::writeFile(p, "{"); }, false);
  failingRow(
      "config.json of 100 MB", Where::Config,
      [](const auto& p) { writeRepeated(p, R"({"server":"https://a","extra":")", 'a', 100'000'000, R"("})"); }, true);
  failingRow(
      "config.json: 50 MB of [", Where::Config, [](const auto& p) { writeRepeated(p, "", '[', 50'000'000, ""); }, true);

  // The journal of a venue that ran for long: start-up memory against what the entries take.
  double entriesMiB = 0, startupDelayMs = 0;
  std::size_t commands = 0;
  std::uintmax_t journalBytes = 0;
  {
    Machine mc = machine();
    std::filesystem::create_directories(mc.journal(sim).parent_path());
    commands = writeOrdinaryJournal(mc.journal(sim), 10'000'000);
    journalBytes = std::filesystem::file_size(mc.journal(sim));
    {
      // The same file read by the same code in this process: the heap the kept entries take.
      const auto copy = root.path() / "journal-copy";
      std::filesystem::create_directories(copy);
      std::filesystem::copy_file(mc.journal(sim), copy / mc.journal(sim).filename());
      const auto before = mallinfo2().uordblks;
      auto j = control::openJournal(copy, control::journalKey(sim.server + "/api/v1/engine", sim.deviceID));
      if (!j) {
        std::fprintf(stderr, "journal: %s\n", j.error().text().c_str());
        return 1;
      }
      entriesMiB = static_cast<double>(mallinfo2().uordblks - before) / kMiB;
      if ((*j)->results().size() != commands)
        std::fprintf(stderr, "journal: %zu entries kept\n", (*j)->results().size());
    }
    const Outcome o = runEngine(mc.env, untilIdle());
    const Line* connected = o.find("conectado");
    Row r = row("journal of 10 MB, ordinary entries", std::to_string(commands) + " commands kept", o.peakKiB);
    r.aboveIdleMiB = r.peakMiB - idleMiB;
    if (connected && idleConnected) startupDelayMs = ms(connected->at) - ms(idleConnected->at);
    r.hostile = false;
    r.ok = connected && *r.aboveIdleMiB <= 2 * entriesMiB && !o.timedOut;
    rows.push_back(r);
  }

  std::printf("Hostile inputs against the real engine (%s), one run; peak RSS is the process's ru_maxrss.\n",
              testing::binPath("engine").c_str());
  std::printf("%-38s %9s %11s %10s  %s\n", "input", "peak MiB", "above idle", "to error", "engine's error");
  bool pass = true;
  for (Row& r : rows) {
    if (r.hostile) r.ok = r.ok && r.aboveIdleMiB && *r.aboveIdleMiB <= 16.0 && r.ms && *r.ms <= 1000.0;
    pass = pass && r.ok;
    char above[32] = "", time[32] = "";
    if (r.aboveIdleMiB) std::snprintf(above, sizeof above, "%+.1f", *r.aboveIdleMiB);
    if (r.ms) std::snprintf(time, sizeof time, "%.0f ms", *r.ms);
    std::printf("%-38s %9.1f %11s %10s  %s%s\n", r.input.c_str(), r.peakMiB, above, time, shorten(r.error).c_str(),
                r.ok ? "" : "  <- FAILS");
  }
  std::printf(
      "journal of 10 MB: %ju bytes, %zu commands; the kept entries take %.1f MiB of heap; the engine's start-up "
      "%.1f MiB above idle (goal <= %.1f MiB, twice the entries); connected %+.0f ms later than the idle engine\n",
      journalBytes, commands, entriesMiB, rows.back().aboveIdleMiB.value_or(0), 2 * entriesMiB, startupDelayMs);
  std::printf("goals: hostile rows <= 16 MiB above the idle engine and <= 1000 ms to the error: %s\n",
              pass ? "met" : "NOT met");
  return pass ? 0 : 1;
}
