#pragma once
// The engine log. Every line starts with the local date and time ("YYYY/MM/DD HH:MM:SS ")
// and goes to standard error; while a LogFile is attached (during `run`) it also goes there.
// The log is process-wide by nature: one standard error, one day's file.

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/clock.hpp"
#include "base/error.hpp"
#include "base/format.hpp"

namespace lirato::log {

void line(std::string_view text);

template <typename... Args>
void printf(std::string_view tmpl, const Args&... args) {
  line(format(tmpl, args...));
}

// Copies every log line into `file` (which stays owned by the caller) until destroyed; then
// the log goes back to standard error alone.
class FileTee {
 public:
  explicit FileTee(std::FILE* file);
  ~FileTee();
  FileTee(const FileTee&) = delete;
  FileTee& operator=(const FileTee&) = delete;
};

// How many days the engine keeps its own day files.
inline constexpr int kKeepLogDays = 30;

// Copies every log line into one file per local day in `dir`, named "YYYY-MM-DD.log" after
// the day (so a technician finds today's by its date), until destroyed. The first line of a
// new day opens that day's file; then the folder's day files older than kKeepLogDays days are
// removed (only files named exactly so: nothing else in the folder is touched).
class DailyFile {
 public:
  using Opener = std::function<Result<std::FILE*>(const std::filesystem::path&)>;
  // `clock` decides the day (the log's stamps keep the real time); tests pass their own.
  DailyFile(std::filesystem::path dir, Opener open, std::function<Time()> clock = lirato::now);
  ~DailyFile();
  DailyFile(const DailyFile&) = delete;
  DailyFile& operator=(const DailyFile&) = delete;

  // Opens today's file and attaches it to the log; an error when that file cannot be opened.
  Error start();

  struct State;

 private:
  std::unique_ptr<State> state_;
};

// Test hook: while alive, whole lines (stamp included, no line feed) are handed to `sink`
// instead of standard error.
class Capture {
 public:
  explicit Capture(std::function<void(std::string_view)> sink);
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;
};

}  // namespace lirato::log
