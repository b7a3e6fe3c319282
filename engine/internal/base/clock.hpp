#pragma once
// Wall-clock helpers: local calendar time for log lines and file names, and RFC 3339 UTC text
// for times written into JSON.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace lirato {

using Time = std::chrono::sys_time<std::chrono::nanoseconds>;

// The zero time (written 0001-01-01T00:00:00Z). Year 1 lies outside what a nanosecond count
// reaches, so the zero time is this sentinel; every real time is later than it.
inline constexpr Time kZeroTime = Time::min();

inline Time now() { return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()); }

// Broken-down local time.
struct LocalTime {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};
LocalTime toLocal(Time t);  // platform file

// "YYYY/MM/DD HH:MM:SS" (log line stamps) and "YYYY-MM-DD" (the day's log file name).
std::string logStamp(const LocalTime& t);
std::string dayName(const LocalTime& t);

// UTC, RFC 3339, up to nine fraction digits with trailing zeros dropped, "Z" suffix.
std::string formatRFC3339(Time t);

// Parses RFC 3339 with a "Z" or a numeric offset (as the server writes times). The text
// "0001-01-01T00:00:00Z" gives kZeroTime. Other years outside 1678..2261 are refused.
Result<Time> parseRFC3339(std::string_view text);

// The HTTP date of a reply's Date header ("Sun, 06 Nov 1994 08:49:37 GMT"), whole seconds.
std::string formatHTTPDate(Time t);
// Parses that form (the one HTTP servers send); anything else is refused.
Result<Time> parseHTTPDate(std::string_view text);

}  // namespace lirato
