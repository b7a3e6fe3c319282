#pragma once
// The engine log. Every line starts with the local date and time ("YYYY/MM/DD HH:MM:SS ")
// and goes to standard error; while a LogFile is attached (during `run`) it also goes there.
// The log is process-wide by nature: one standard error, one day's file.

#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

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
