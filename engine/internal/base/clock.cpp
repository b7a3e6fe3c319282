/*
 * Turns times into text and back: zero-padded local stamps for logs, RFC 3339 UTC for JSON and
 * fixed-width HTTP dates. Both parsers check each character position by hand through digits, then
 * let year_month_day reject impossible days such as February 30. Both refuse years outside
 * 1678..2261, the span the nanosecond Time holds. The zero time is handled apart in both RFC 3339
 * directions so that it reads and writes as year 1.
 */
#include "base/clock.hpp"

#include <algorithm>
#include <cstdio>

#include "base/format.hpp"

namespace lirato {

namespace {

std::string twoDigits(int v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02d", v);
  return buf;
}

std::string fourDigits(int v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d", v);
  return buf;
}

// Reads exactly n decimal digits starting at pos into out, e.g. "1994" at 0 with n=4 gives 1994;
// false when the text is too short or a character is not a digit, and out may then hold a partial
// value.
bool digits(std::string_view s, std::size_t pos, std::size_t n, int& out) {
  if (pos + n > s.size()) return false;
  out = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

}  // namespace

std::string logStamp(const LocalTime& t) {
  return fourDigits(t.year) + "/" + twoDigits(t.month) + "/" + twoDigits(t.day) + " " + twoDigits(t.hour) + ":" +
         twoDigits(t.minute) + ":" + twoDigits(t.second);
}

std::string dayName(const LocalTime& t) {
  return fourDigits(t.year) + "-" + twoDigits(t.month) + "-" + twoDigits(t.day);
}

std::string formatRFC3339(Time t) {
  using namespace std::chrono;
  // kZeroTime is Time::min(), which the calendar conversion below would not print as year 1, so it
  // gets its fixed text.
  if (t == kZeroTime) return "0001-01-01T00:00:00Z";
  const auto day = floor<days>(t);
  const year_month_day ymd{day};
  const hh_mm_ss<nanoseconds> hms{t - day};
  std::string out = fourDigits(static_cast<int>(ymd.year())) + "-" + twoDigits(static_cast<int>(unsigned(ymd.month()))) +
                    "-" + twoDigits(static_cast<int>(unsigned(ymd.day()))) + "T" +
                    twoDigits(static_cast<int>(hms.hours().count())) + ":" +
                    twoDigits(static_cast<int>(hms.minutes().count())) + ":" +
                    twoDigits(static_cast<int>(hms.seconds().count()));
  // Nine digits with the trailing zeros removed: 120000000 ns prints as ".12", and a whole second
  // prints no fraction at all.
  auto frac = hms.subseconds().count();
  if (frac > 0) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%09lld", static_cast<long long>(frac));
    std::string f(buf);
    while (!f.empty() && f.back() == '0') f.pop_back();
    out += "." + f;
  }
  return out + "Z";
}

Result<Time> parseRFC3339(std::string_view s) {
  using namespace std::chrono;
  const Error bad = errorf("hora RFC 3339 invalida: %q", s);
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, se = 0;
  // The size check runs before any index past the year, so s[4] through s[19] are readable; a
  // lower-case 't' is accepted as well.
  if (!digits(s, 0, 4, y) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' ||
      !digits(s, 8, 2, d) || (s[10] != 'T' && s[10] != 't') || !digits(s, 11, 2, h) || s[13] != ':' ||
      !digits(s, 14, 2, mi) || s[16] != ':' || !digits(s, 17, 2, se)) {
    return fail(bad);
  }
  std::size_t i = 19;
  std::int64_t nanos = 0;
  // Any number of fraction digits is accepted but only the first nine count; fewer are scaled up,
  // so ".5" gives 500000000 ns.
  if (s[i] == '.') {
    std::size_t n = 0;
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      if (n < 9) nanos = nanos * 10 + (s[i] - '0');
      ++n, ++i;
    }
    if (n == 0) return fail(bad);
    for (std::size_t k = n; k < 9; ++k) nanos *= 10;
  }
  if (i >= s.size()) return fail(bad);
  int offsetMinutes = 0;
  if (s[i] == 'Z' || s[i] == 'z') {
    ++i;
  } else if (s[i] == '+' || s[i] == '-') {
    int oh = 0, om = 0;
    // "+05:30" gives 330 minutes, which are subtracted below so that the result is UTC.
    if (!digits(s, i + 1, 2, oh) || i + 3 >= s.size() || s[i + 3] != ':' || !digits(s, i + 4, 2, om) || oh > 23 ||
        om > 59) {
      return fail(bad);
    }
    offsetMinutes = (oh * 60 + om) * (s[i] == '-' ? -1 : 1);
    i += 6;
  } else {
    return fail(bad);
  }
  // Seconds up to 60 pass here for a leap second; the day is checked by ymd.ok() just below.
  if (i != s.size() || mo < 1 || mo > 12 || h > 23 || mi > 59 || se > 60) return fail(bad);
  const year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
  if (!ymd.ok()) return fail(bad);
  // The zero text maps to the sentinel before the year-range check, which would otherwise refuse
  // year 1; "+00:00" in place of "Z" also matches.
  if (y == 1 && mo == 1 && d == 1 && h == 0 && mi == 0 && se == 0 && nanos == 0 && offsetMinutes == 0) {
    return kZeroTime;
  }
  if (y < 1678 || y > 2261) return fail(bad);
  if (se == 60) se = 59;  // leap second: the following instant is close enough
  // "2024-01-01T00:00:00+01:00" subtracts 60 minutes and gives 2023-12-31T23:00:00Z.
  const auto secs = sys_days{ymd}.time_since_epoch() + hours{h} + minutes{mi} + seconds{se} - minutes{offsetMinutes};
  return Time{duration_cast<nanoseconds>(secs) + nanoseconds{nanos}};
}

namespace {
constexpr const char* kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
}  // namespace

std::string formatHTTPDate(Time t) {
  using namespace std::chrono;
  // The fraction is dropped; c_encoding numbers Sunday as 0, the order of kWeekdays.
  const auto secs = floor<seconds>(t);
  const auto day = floor<days>(secs);
  const year_month_day ymd{day};
  const hh_mm_ss hms{secs - day};
  const weekday wd{day};
  return std::string(kWeekdays[wd.c_encoding()]) + ", " + twoDigits(static_cast<int>(unsigned(ymd.day()))) + " " +
         kMonths[unsigned(ymd.month()) - 1] + " " + fourDigits(static_cast<int>(ymd.year())) + " " +
         twoDigits(static_cast<int>(hms.hours().count())) + ":" + twoDigits(static_cast<int>(hms.minutes().count())) +
         ":" + twoDigits(static_cast<int>(hms.seconds().count())) + " GMT";
}

Result<Time> parseHTTPDate(std::string_view s) {
  using namespace std::chrono;
  const auto bad = [&] { return fail(Error(format("fecha HTTP inválida: %q", s))); };
  // "Sun, 06 Nov 1994 08:49:37 GMT": fixed width, 29 characters.
  if (s.size() != 29 || s.substr(3, 2) != ", " || s[7] != ' ' || s[11] != ' ' || s[16] != ' ' || s[19] != ':' ||
      s[22] != ':' || s.substr(25) != " GMT") {
    return bad();
  }
  int dayN = 0, yearN = 0, hour = 0, minute = 0, second = 0;
  if (!digits(s, 5, 2, dayN) || !digits(s, 12, 4, yearN) || !digits(s, 17, 2, hour) || !digits(s, 20, 2, minute) ||
      !digits(s, 23, 2, second)) {
    return bad();
  }
  unsigned month = 0;
  // Matched against the three-letter names; no match leaves 0, which is refused below.
  for (unsigned i = 0; i < 12; ++i) {
    if (s.substr(8, 3) == kMonths[i]) month = i + 1;
  }
  const year_month_day ymd{year{yearN}, std::chrono::month{month}, std::chrono::day{static_cast<unsigned>(dayN)}};
  if (month == 0 || !ymd.ok() || yearN < 1678 || yearN > 2261 || hour > 23 || minute > 59 || second > 60) return bad();
  // A leap second 60 becomes 59, as in parseRFC3339.
  const auto t = sys_days(ymd) + hours(hour) + minutes(minute) + seconds(std::min(second, 59));
  return time_point_cast<nanoseconds>(t);
}

}  // namespace lirato
