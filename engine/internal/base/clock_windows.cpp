/*
 * Breaks a Time into local calendar fields with the platform's 64-bit localtime, dropping
 * everything below one second.
 */
#include <time.h>

#include "base/clock.hpp"

namespace lirato {

LocalTime toLocal(Time t) {
  const auto secs = std::chrono::floor<std::chrono::seconds>(t).time_since_epoch().count();
  const __time64_t tt = static_cast<__time64_t>(secs);
  struct tm tm {};
  _localtime64_s(&tm, &tt);
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

}  // namespace lirato
