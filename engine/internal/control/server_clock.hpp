#pragma once
// The server's time as the engine sees it: the PC's clock corrected by the difference measured
// from the Date header of the server's replies. Commands expire by the server's clock, so a PC
// whose clock runs fast or slow (a flat battery, no time server) still runs valid commands and
// refuses expired ones. Until a reply carries a Date, the PC's own clock is used.

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.hpp"

namespace lirato::control {

class ServerClock {
 public:
  // How far the measured difference must move before it is logged again; the first line
  // comes once it passes this much.
  static constexpr std::chrono::seconds kNotable{60};

  // A difference worth a line: whether the clocks now differ by more than kNotable (false: they
  // agree again) and the words for the log.
  struct Note {
    bool differs = false;
    std::string line;
  };

  // A reply's Date header, read at the PC's time `local`. Returns the note to log when the
  // difference is news: beyond a minute for the first time, or a minute away from the one
  // last logged (which may be the clocks agreeing again). A header that is not an HTTP date is
  // ignored.
  std::optional<Note> observe(std::string_view date, Time local);
  // The server's time at the PC's time `local`.
  Time at(Time local) const;
  Time now() const { return at(lirato::now()); }
  // Server time minus PC time (0 until measured).
  std::chrono::nanoseconds offset() const;

 private:
  mutable std::mutex mu_;  // guards the two below: every request's thread measures
  std::chrono::nanoseconds offset_{0};
  std::chrono::nanoseconds logged_{0};
};

}  // namespace lirato::control
