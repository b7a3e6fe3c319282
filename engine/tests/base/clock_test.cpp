/*
 * Checks the base clock helpers: RFC 3339 text is written in UTC with trailing fractional zeros
 * trimmed and parses back to the same instant, offsets fold into UTC, malformed or out-of-range
 * text yields no value, and local stamps are zero padded.
 */
#include "base/clock.hpp"

#include <gtest/gtest.h>

namespace lirato {
namespace {

using namespace std::chrono;

TEST(Clock, RFC3339WritesUTCWithTrimmedFractions) {
  const Time base = Time{sys_days{2024y / March / 5}} + 7h + 8min + 9s;
  struct Case {
    Time t;
    std::string want;
  };
  // kZeroTime and the default Time (the epoch) are distinct instants with distinct texts, and
  // every case must parse back to exactly the Time it was written from.
  const Case cases[] = {
      {kZeroTime, "0001-01-01T00:00:00Z"},
      {base, "2024-03-05T07:08:09Z"},
      {base + 500ms, "2024-03-05T07:08:09.5Z"},
      {base + 123456789ns, "2024-03-05T07:08:09.123456789Z"},
      {base + 1000ns, "2024-03-05T07:08:09.000001Z"},
      {Time{}, "1970-01-01T00:00:00Z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatRFC3339(c.t), c.want);
    auto back = parseRFC3339(c.want);
    ASSERT_TRUE(back.has_value()) << c.want;
    EXPECT_EQ(*back, c.t) << c.want;
  }
}

TEST(Clock, RFC3339ParsesOffsetsAndRefusesMalformedText) {
  // The +02:00 offset is subtracted, so 09:08 local becomes 07:08Z, and the .25 fraction keeps its
  // two digits.
  auto t = parseRFC3339("2024-03-05T09:08:09.25+02:00");
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(formatRFC3339(*t), "2024-03-05T07:08:09.25Z");
  // Each text lacks a part, has an impossible date, an empty fraction, trailing text, or a year
  // outside the accepted range, and must give no value.
  for (const char* bad : {"", "2024-03-05", "2024-03-05T07:08:09", "2024-13-05T07:08:09Z", "2024-02-30T07:08:09Z",
                          "2024-03-05T07:08:09.Z", "2024-03-05T07:08:09Zx", "0500-01-01T00:00:00Z"}) {
    EXPECT_FALSE(parseRFC3339(bad).has_value()) << bad;
  }
}

TEST(Clock, LocalStampsAreZeroPadded) {
  const LocalTime t{2026, 1, 2, 3, 4, 5};
  EXPECT_EQ(logStamp(t), "2026/01/02 03:04:05");
  EXPECT_EQ(dayName(t), "2026-01-02");
}

}  // namespace
}  // namespace lirato
