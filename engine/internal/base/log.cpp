#include "base/log.hpp"

#include <mutex>

#include "base/clock.hpp"

namespace lirato::log {

namespace {

struct Sinks {
  std::mutex mu;  // guards both sinks and serialises whole lines
  std::FILE* file = nullptr;
  std::function<void(std::string_view)> capture;
};

Sinks& sinks() {
  static Sinks s;
  return s;
}

}  // namespace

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
    out.pop_back();
  }
  if (s.file) {
    out += '\n';
    std::fwrite(out.data(), 1, out.size(), s.file);
    std::fflush(s.file);
  }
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
