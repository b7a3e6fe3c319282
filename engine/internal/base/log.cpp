/*
 * Stamps each log line and, under one process-wide lock, hands it to the test capture or to
 * standard error, then to a tee file and to the day file when those are attached. FileTee, Capture
 * and DailyFile::start set the shared sinks, and their destructors clear them. A DailyFile opens
 * nothing until start; after that, each line checks the day, switching file and pruning old ones
 * when it changes.
 */
#include "base/log.hpp"

#include <chrono>
#include <mutex>
#include <optional>

#include "base/clock.hpp"

namespace lirato::log {

namespace {

// The one set of sinks, changed and read only under mu.
struct Sinks {
  std::mutex mu;  // guards the sinks (and the day file's state) and serialises whole lines
  std::FILE* file = nullptr;
  DailyFile::State* daily = nullptr;
  std::function<void(std::string_view)> capture;
};

Sinks& sinks() {
  static Sinks s;
  return s;
}

std::chrono::sys_days civilDay(const LocalTime& t) {
  using namespace std::chrono;
  return sys_days(year_month_day{year{t.year}, month{static_cast<unsigned>(t.month)}, day{static_cast<unsigned>(t.day)}});
}

// The day a file of ours is named after ("YYYY-MM-DD.log"); nothing for any other name.
std::optional<std::chrono::sys_days> dayOfFile(const std::string& name) {
  using namespace std::chrono;
  // Fourteen characters: ten for the date plus ".log".
  if (name.size() != 14 || !name.ends_with(".log") || name[4] != '-' || name[7] != '-') return std::nullopt;
  int parts[3] = {0, 0, 0};
  const std::size_t at[3][2] = {{0, 4}, {5, 2}, {8, 2}};
  for (int i = 0; i < 3; ++i) {
    for (std::size_t k = at[i][0]; k < at[i][0] + at[i][1]; ++k) {
      if (name[k] < '0' || name[k] > '9') return std::nullopt;
      parts[i] = parts[i] * 10 + (name[k] - '0');
    }
  }
  const year_month_day ymd{year{parts[0]}, month{static_cast<unsigned>(parts[1])}, day{static_cast<unsigned>(parts[2])}};
  // Impossible days such as month 13 fail here, so files with such names are never pruned.
  if (!ymd.ok()) return std::nullopt;
  return sys_days(ymd);
}

}  // namespace

struct DailyFile::State {
  std::filesystem::path dir;
  Opener open;
  std::function<Time()> clock;
  std::FILE* file = nullptr;
  std::string day;     // the day of `file`
  std::string failed;  // a day whose file would not open: not tried again that day

  // Called with the log's lock held (or before the file is attached).
  Error switchTo(const LocalTime& today) {
    const std::string name = dayName(today);
    // The new file is opened before the old one closes: if the open fails, lines keep going to the
    // previous day's file.
    auto f = open(dir / (name + ".log"));
    if (!f) {
      failed = name;
      return f.error();
    }
    if (file) std::fclose(file);
    file = *f;
    day = name;
    prune(civilDay(today));
    return {};
  }

  void prune(std::chrono::sys_days today) {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
      const auto fileDay = dayOfFile(e.path().filename().string());
      // With kKeepLogDays at 30, a file 30 days old stays and one 31 days old goes; a day in the
      // future gives a negative gap and stays.
      if (!fileDay || today - *fileDay <= std::chrono::days(kKeepLogDays)) continue;
      if (!e.is_regular_file(ec)) continue;
      std::filesystem::remove(e.path(), ec);
    }
  }

  void write(std::string_view text) {
    const LocalTime today = toLocal(clock());
    const std::string name = dayName(today);
    // A day whose file failed is tried only once; the next day's name differs, so opening is tried
    // again then.
    if (name != day && name != failed) (void)switchTo(today);
    if (!file) return;
    std::fwrite(text.data(), 1, text.size(), file);
    std::fflush(file);
  }
};

DailyFile::DailyFile(std::filesystem::path dir, Opener open, std::function<Time()> clock)
    : state_(std::make_unique<State>()) {
  state_->dir = std::move(dir);
  state_->open = std::move(open);
  state_->clock = std::move(clock);
}

DailyFile::~DailyFile() {
  {
    // Detached under the lock before the file closes, so no line can reach a file being closed.
    std::lock_guard lock(sinks().mu);
    if (sinks().daily == state_.get()) sinks().daily = nullptr;
  }
  if (state_->file) std::fclose(state_->file);
}

Error DailyFile::start() {
  // Opened before attaching, so a failed start leaves the log without a day file.
  if (Error err = state_->switchTo(toLocal(state_->clock()))) return err;
  std::lock_guard lock(sinks().mu);
  sinks().daily = state_.get();
  return {};
}

void line(std::string_view text) {
  std::string out = logStamp(toLocal(now()));
  out += ' ';
  out += text;
  Sinks& s = sinks();
  std::lock_guard lock(s.mu);
  if (s.capture) {
    s.capture(out);
  } else {
    out += '\n';
    std::fwrite(out.data(), 1, out.size(), stderr);
    std::fflush(stderr);
    // Taken off again so that the file sinks below get a line feed only when one of them exists;
    // the capture never gets one.
    out.pop_back();
  }
  if (s.file || s.daily) out += '\n';
  if (s.file) {
    std::fwrite(out.data(), 1, out.size(), s.file);
    std::fflush(s.file);
  }
  // The day file may switch and prune here, still under the lock its switchTo requires.
  if (s.daily) s.daily->write(out);
}

FileTee::FileTee(std::FILE* file) {
  std::lock_guard lock(sinks().mu);
  sinks().file = file;
}

FileTee::~FileTee() {
  std::lock_guard lock(sinks().mu);
  sinks().file = nullptr;
}

Capture::Capture(std::function<void(std::string_view)> sink) {
  std::lock_guard lock(sinks().mu);
  sinks().capture = std::move(sink);
}

Capture::~Capture() {
  std::lock_guard lock(sinks().mu);
  sinks().capture = nullptr;
}

}  // namespace lirato::log
