#pragma once
// The engine's side of the desktop app's stdio protocol: the one-shot inspection and
// configuration commands, the event writer and the request reader of desktop mode.

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"
#include "control/desktop.hpp"
#include "control/runtime.hpp"
#include "localconfig/config.hpp"

namespace lirato::agent {

// desktop-info and desktop-configure, answering on standard output.
Error desktopCommand(const std::string& command, const std::vector<std::string>& args);

control::DesktopSettings publicSettings(const localconfig::Config& cfg);

// Writes each event as one JSON line; whole lines only, whichever task writes.
class desktopObserver {
 public:
  explicit desktopObserver(std::FILE* out) : out_(out) {}
  void operator()(const control::DesktopEvent& ev);

 private:
  std::mutex mu_;  // guards out_: one line at a time
  std::FILE* out_;
};

// Reads request lines from `fd` until the end of input, a "stop" line, a line too long, or
// the end of `ctx`; then cancels `ctx`.
void readDesktopInput(const Context& ctx, int fd, control::DesktopQueue& queue, desktopObserver& events);

}  // namespace lirato::agent
