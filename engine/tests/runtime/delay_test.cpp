#include <gtest/gtest.h>

#include "base/deadline.hpp"
#include "control/client.hpp"
#include "control/runtime.hpp"

namespace lirato::control {
namespace {

using std::chrono::milliseconds;

TEST(Delay, DoublesToThirtySecondsWithJitterAndHonoursRetryAfter) {
  const lirato::Error plain("engine API: fallo de conexión");
  struct Case {
    int attempt;
    double draw;
    milliseconds want;
  };
  const Case cases[] = {
      {0, 0.0, milliseconds(1000)},   {1, 0.0, milliseconds(2000)},  {2, 0.0, milliseconds(4000)},
      {3, 0.0, milliseconds(8000)},   {4, 0.0, milliseconds(16000)}, {5, 0.0, milliseconds(30000)},
      {40, 0.0, milliseconds(30000)}, {0, 0.5, milliseconds(1100)},  {4, 0.999, milliseconds(19196)},
      {9, 0.999, milliseconds(35994)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(delay(c.attempt, plain, [&] { return c.draw; }), c.want) << c.attempt << " " << c.draw;
  }
  // A server's Retry-After wins when it is longer, untouched by the cap or the jitter.
  const lirato::Error busy =
      errorf("sincronizar: %w", lirato::Error::withPayload("engine API: HTTP 429 (rate_limited)",
                                                           APIError{429, "rate_limited", std::chrono::seconds(120)}));
  EXPECT_EQ(delay(0, busy, [] { return 0.9; }), milliseconds(120000));
  const lirato::Error shortHint =
      lirato::Error::withPayload("engine API: HTTP 503 ()", APIError{503, "", std::chrono::seconds(1)});
  EXPECT_EQ(delay(3, shortHint, [] { return 0.0; }), milliseconds(8000));
  // A hint too large for any clock is the longest wait: never wrapped into a short or negative one.
  for (const auto hint : {std::chrono::seconds(10'000'000'000), std::chrono::seconds::max()}) {
    const lirato::Error huge = lirato::Error::withPayload("engine API: HTTP 503 ()", APIError{503, "", hint});
    EXPECT_EQ(delay(0, huge, [] { return 0.0; }), std::chrono::duration_cast<milliseconds>(kLongestWait));
  }
}

}  // namespace
}  // namespace lirato::control
