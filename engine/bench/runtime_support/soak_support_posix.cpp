/*
 * Reads process figures from /proc text files, drives the desktop app over its standard input and
 * output, and makes cached tone songs. App sends one command per line and parses one JSON line
 * back, so click, controller and collect all go through ask in strict request and reply order.
 * CommandTally merges simulator states as they are absorbed and classifies them only when count is
 * called, so a count reflects just what was absorbed so far. Times parsed from the app are epoch
 * seconds, comparable with wallNow.
 */
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

#include "runtime_support/soak_support.hpp"
#include "transport/http.hpp"

namespace lirato::bench {

using nlohmann::json;
using namespace std::chrono_literals;

// System-clock seconds, so it lines up with the epoch seconds parseTime returns for the app's
// timestamps.
double wallNow() { return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count(); }

// A missing or unreadable file, such as that of a process that has exited, yields an empty string
// rather than an error.
std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

long long cpuTicks(pid_t pid) {
  const std::string stat = slurp("/proc/" + std::to_string(pid) + "/stat");
  // The last ')' is used because the command name in parentheses may itself contain ')'; none at
  // all means the stat file could not be read.
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  // Skipping the ") " after the name makes the first token read field 3, the state letter.
  std::istringstream rest(stat.substr(close + 2));
  std::string field;
  long long utime = 0, stime = 0;
  // Fields after the command name start at 3 (state); utime and stime are 14 and 15.
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::atoll(field.c_str());
    if (i == 15) stime = std::atoll(field.c_str());
  }
  // If the line ends early, the ticks read so far are summed, with missing ones as 0.
  return utime + stime;
}

double parseTime(const std::string& text) {
  std::tm tm{};
  // Text not starting with six date and time numbers yields 0.
  if (std::sscanf(text.c_str(), "%d-%d-%dT%d:%d:%d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour, &tm.tm_min,
                  &tm.tm_sec) != 6) {
    return 0;
  }
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  double fraction = 0;
  // Index 19 is just past a "YYYY-MM-DDTHH:MM:SS" prefix, where an optional fraction and zone
  // follow.
  std::size_t at = 19;
  if (at < text.size() && text[at] == '.') {
    std::size_t end = at + 1;
    while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
    // Prefixing "0" turns ".250" into "0.250", i.e. 0.25 s.
    fraction = std::atof(("0" + text.substr(at, end - at)).c_str());
    at = end;
  }
  if (at < text.size() && (text[at] == 'Z' || text[at] == '+' || text[at] == '-')) {
    // timegm reads the fields as UTC.
    double t = static_cast<double>(timegm(&tm)) + fraction;
    if (text[at] != 'Z') {
      int hh = 0, mm = 0;
      // The sign character is skipped, so hh and mm are read as positive numbers.
      std::sscanf(text.c_str() + at + 1, "%d:%d", &hh, &mm);
      const double offset = hh * 3600.0 + mm * 60.0;
      // A positive offset means local time is ahead of UTC, so it is subtracted: "+02:00" takes
      // 7200 s off, "-05:30" adds 19800 s.
      t += text[at] == '+' ? -offset : offset;
    }
    return t;
  }
  // Without a zone the fields are local time, and -1 lets mktime decide whether daylight saving
  // applies.
  tm.tm_isdst = -1;
  return static_cast<double>(std::mktime(&tm)) + fraction;
}

Usage usageOf(pid_t pid) {
  Usage u;
  // Every figure stays -1 for a non-positive pid, and each one that cannot be read also stays -1.
  if (pid <= 0) return u;
  std::istringstream status(slurp("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(status, line);) {
    // atoll skips the spaces after the label and stops at " kB".
    if (line.rfind("VmRSS:", 0) == 0) u.rssKiB = std::atoll(line.c_str() + 6);
    if (line.rfind("Threads:", 0) == 0) u.threads = std::atoi(line.c_str() + 8);
  }
  if (DIR* d = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str())) {
    // files leaves -1 only when the fd folder opens; names starting with '.', the . and ..
    // entries, are not counted.
    u.files = 0;
    while (dirent* e = readdir(d)) u.files += e->d_name[0] != '.';
    closedir(d);
  }
  return u;
}

json usageJson(const Usage& u) { return {{"rss_kib", u.rssKiB}, {"open_files", u.files}, {"threads", u.threads}}; }

// Scans every numeric /proc entry; if several match, the one read last wins.
pid_t engineOf(pid_t parent) {
  DIR* d = opendir("/proc");
  if (!d) return -1;
  pid_t found = -1;
  while (dirent* e = readdir(d)) {
    if (!std::isdigit(static_cast<unsigned char>(e->d_name[0]))) continue;
    const std::string stat = slurp(std::string("/proc/") + e->d_name + "/stat");
    const auto open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    if (stat.substr(open + 1, close - open - 1) != "engine") continue;
    char state = 0;
    int ppid = 0;
    // After ") " come the state letter and the parent pid.
    if (std::sscanf(stat.c_str() + close + 2, "%c %d", &state, &ppid) != 2) continue;
    // Zombies ('Z') have exited and do not count as running.
    if (ppid == parent && state != 'Z') found = static_cast<pid_t>(std::atoi(e->d_name));
  }
  closedir(d);
  return found;
}

App::App(const testing::EngineMachine& machine, const testing::SimulatorProcess& sim,
         const std::map<std::string, std::optional<std::string>>& extraEnv) {
  testing::ChildOptions o;
  o.env = machine.env(&sim);
  // extraEnv is applied before the driver switch, so it cannot turn the driver off.
  for (const auto& [name, value] : extraEnv) o.env[name] = value;
  o.env["LIRATO_UI_TEST_DRIVER"] = "1";
  o.env["QT_QUICK_CONTROLS_STYLE"] = std::nullopt;
  o.args = {"--size", "1280x800"};
  // Standard input stays open because ask sends the app's commands on it.
  o.closeStdin = false;
  o.timeout = std::chrono::hours(24);
  child_ = std::make_unique<testing::Child>(testing::binPath("desktop"), o);
}

json App::ask(const std::string& command) {
  // One command line out, one JSON line back; no line within 60 s throws with the app's standard
  // error text.
  child_->write(command + "\n");
  auto line = child_->readLine(60s);
  if (!line) throw std::runtime_error("the app did not answer " + command + ": " + child_->errText());
  return json::parse(*line);
}

bool App::click(const std::string& name) {
  // Retried through eventually until the app reports ok, for up to 60 s.
  return testing::eventually([&] { return ask("click " + name).value("ok", false); }, 60s);
}

// A reply without "value" gives a null json.
json App::controller(const std::string& property) { return ask("controller " + property).value("value", json()); }

void App::collect(std::vector<std::pair<double, std::string>>& log) {
  const json entries = controller("activity");
  if (!entries.is_array()) return;
  for (const auto& e : entries) {
    // Entries are keyed by time and message; a time that does not parse becomes 0.
    std::pair<double, std::string> item{parseTime(e.value("at", "")), e.value("message", "")};
    // The app returns its whole bounded log each time, so the set drops entries already delivered
    // by earlier calls.
    if (seen_.insert(item).second) log.push_back(item);
  }
}

void App::close() {
  // The app may exit before answering "close"; that error is ignored and the wait still runs.
  try {
    ask("close");
  } catch (...) {
  }
  child_->wait(60s);
}

void App::kill() {
  child_->signal(SIGKILL);
  child_->wait(30s);
}

std::filesystem::path toneSong(const std::filesystem::path& cache, int hz, int seconds) {
  const auto mp3 = cache / ("tone-" + std::to_string(hz) + "-" + std::to_string(seconds) + "s.mp3");
  // A cached file is reused without checking its content.
  if (std::filesystem::exists(mp3)) return mp3;
  std::filesystem::create_directories(cache);
  const auto wav = cache / ("tone-" + std::to_string(hz) + "-" + std::to_string(seconds) + "s.wav");
  testing::ChildOptions sox;
  sox.args = {"-q",
              "-R",
              "-D",
              "-n",
              "-r",
              "44100",
              "-c",
              "1",
              "-b",
              "16",
              wav.string(),
              "synth",
              std::to_string(seconds),
              "sine",
              std::to_string(hz),
              "gain",
              "-18"};
  sox.timeout = 5min;
  if (auto r = testing::runChild("/usr/bin/sox", sox); r.exitCode != 0) throw std::runtime_error("sox: " + r.err);
  // lame writes to a .part name renamed only after success, so the exists check above does not
  // pick up a half-written file.
  const auto partial = cache / (mp3.filename().string() + ".part");
  testing::ChildOptions lame;
  lame.args = {"--quiet", "--cbr", "-b", "64", "--noreplaygain", "-m", "m", wav.string(), partial.string()};
  lame.timeout = 5min;
  if (auto r = testing::runChild("/usr/bin/lame", lame); r.exitCode != 0) throw std::runtime_error("lame: " + r.err);
  std::filesystem::remove(wav);
  std::filesystem::rename(partial, mp3);
  return mp3;
}

bool ensureDisplay(int argc, char** argv) {
  const char* display = std::getenv("DISPLAY");
  if (display && *display) return true;
  // The app needs a window system: a private virtual display.
  std::vector<std::string> args{"xvfb-run", "-a", "-s", "-screen 0 1280x800x24",
                                std::filesystem::read_symlink("/proc/self/exe").string()};
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  std::vector<char*> v;
  for (auto& s : args) v.push_back(s.data());
  v.push_back(nullptr);
  // On success execvp does not return: the process becomes xvfb-run, which starts this binary
  // again with the same arguments and a display.
  execvp("xvfb-run", v.data());
  std::perror("xvfb-run");
  return false;
}

void CommandTally::absorb(const json& state) {
  for (const auto& c : state["commands"]) {
    const std::string id = c["command_id"];
    // commands_[id] creates the entry on first sight, so one id seen by several simulators merges
    // into one entry.
    json& entry = commands_[id];
    entry["zone_id"] = c["zone_id"];
    entry["action"] = c["action"];
    // Confirmation is sticky: once any simulator saw the command confirmed, it stays confirmed.
    entry["confirmed"] = entry.value("confirmed", false) || c.value("confirmed", false);
    if (state["results"].contains(id)) {
      // Results from every simulator are appended, so a command run again after an outage shows
      // several results.
      for (const auto& r : state["results"][id]) entry["results"].push_back(r);
    }
  }
  for (const auto& s : state["sessions"]) sessions_.push_back(s);
}

CommandTally::Counts CommandTally::count() const {
  Counts n;
  n.queued = static_cast<int>(commands_.size());
  for (const auto& [id, c] : commands_.items()) {
    const json results = c.value("results", json::array());
    // Lost means never confirmed or never given a result.
    if (!c.value("confirmed", false) || results.empty()) {
      ++n.lost;
      n.lostIds.push_back(id);
      continue;
    }
    std::set<std::string> outcomes;
    for (const auto& r : results) {
      std::string key = r.value("outcome", "");
      // The key includes the error code, so failures with different codes count as different
      // outcomes.
      if (r.contains("error") && r["error"].is_object()) key += ":" + r["error"].value("code", "");
      outcomes.insert(key);
    }
    // Example: results [succeeded, succeeded] count as reconfirmed only; [succeeded, failed] count
    // as twice and reconfirmed.
    if (outcomes.size() > 1) ++n.twice;
    if (results.size() > 1) ++n.reconfirmed;
    const json& first = results[0];
    // Success and failure are judged by the first result alone.
    if (first.value("outcome", "") == "succeeded") ++n.succeeded;
    if (first.value("outcome", "") == "failed") ++n.failed;
    if (first.contains("error") && first["error"].is_object() &&
        first["error"].value("code", "") == "execution_unknown") {
      ++n.executionUnknown;
    }
  }
  return n;
}

json stateWithin(const testing::SimulatorProcess& sim, std::chrono::milliseconds limit) {
  // The client is created on the first call and shared by all later ones.
  static auto http = transport::Client::create(transport::Options{}).value();
  transport::Request req;
  req.url = sim.adminURL + "/admin/state";
  req.timeout = limit;
  Context ctx;
  // Up to 1 GiB of body is accepted.
  auto reply = http->send(ctx, req, std::size_t{1} << 30);
  if (!reply) throw std::runtime_error("admin state: " + reply.error().text());
  // Any status of 300 or more throws, redirects included.
  if (reply->head.status >= 300) throw std::runtime_error("admin state: " + std::to_string(reply->head.status));
  return json::parse(reply->body);
}

int journalStartedTwice(const std::filesystem::path& journalDir) {
  std::map<std::string, int> starts;
  for (const auto& f : std::filesystem::directory_iterator(journalDir)) {
    if (f.path().extension() != ".jsonl") continue;
    std::istringstream lines(slurp(f.path().string()));
    for (std::string line; std::getline(lines, line);) {
      // Parsing without exceptions: a bad line becomes a non-object and is skipped.
      const json e = json::parse(line, nullptr, false);
      // An entry whose result is null marks one start of that command.
      if (e.is_object() && e.contains("result") && e["result"].is_null()) ++starts[e.value("command_id", "")];
    }
  }
  int twice = 0;
  // Each id started more than once counts once, however many starts it has.
  for (const auto& [id, n] : starts) twice += n > 1;
  return twice;
}

}  // namespace lirato::bench
