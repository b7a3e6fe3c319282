#include "base/deadline.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <thread>

#include "base/channel.hpp"
#include "base/context.hpp"

namespace lirato {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

constexpr std::int64_t kMax64 = std::numeric_limits<std::int64_t>::max();

TEST(Deadline, OutsideNumbersSaturateInsteadOfWrapping) {
  EXPECT_EQ(secondsFromOutside(-5), 0ns);
  EXPECT_EQ(secondsFromOutside(0), 0ns);
  EXPECT_EQ(secondsFromOutside(30), 30s);
  EXPECT_EQ(secondsFromOutside(10'000'000'000), kLongestWait);  // past nanoseconds' range
  EXPECT_EQ(secondsFromOutside(kMax64), kLongestWait);
  EXPECT_EQ(clampWait(milliseconds(kMax64)), kLongestWait);
  EXPECT_EQ(clampWait(hours(kMax64)), kLongestWait);
  EXPECT_EQ(clampWait(nanoseconds(kMax64)), kLongestWait);
  EXPECT_EQ(clampWait(milliseconds(1500)), 1500ms);

  const auto from = SteadyClock::now();
  EXPECT_EQ(deadlineAfter(seconds(kMax64), from), from + kLongestWait);
  EXPECT_EQ(deadlineAfter(1s, from), from + 1s);
  EXPECT_EQ(deadlineAfter(-1s, from), from);
  // Near the clock's end the sum stops at its last instant.
  const auto late = SteadyClock::time_point::max() - 1h;
  EXPECT_EQ(deadlineAfter(seconds(kMax64), late), SteadyClock::time_point::max());
}

// A wait of a huge length goes on until it is cancelled: a shorter wait started after it ends
// first, and the huge one then reports the cancellation, not an elapsed time. (An overflowed
// deadline lies in the past, so such a wait used to return at once as if its time had passed.)
TEST(Deadline, HugeWaitsLastUntilCancelled) {
  struct Case {
    const char* name;
    std::function<bool(const Context&)> wait;  // true: the time passed (or a value arrived)
  };
  Channel<int> never(1);
  Waker waker;
  const Case cases[] = {
      {"wait 1e10 s", [](const Context& c) { return wait(c, seconds(10'000'000'000)); }},
      {"wait max s", [](const Context& c) { return wait(c, seconds(kMax64)); }},
      {"wait max ms", [](const Context& c) { return wait(c, milliseconds(kMax64)); }},
      {"receiveFor max s", [&](const Context& c) { return never.receiveFor(c, seconds(kMax64)).has_value(); }},
      {"waitChange until a saturated deadline",
       [&](const Context& c) {
         waker.waitChange(c, waker.generation(), deadlineAfter(seconds(kMax64)));
         return !c.done();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Context ctx = Context().withCancel();
    std::atomic<bool> started{false}, returned{false}, elapsed{false};
    std::jthread huge([&] {
      started = true;
      elapsed = c.wait(ctx);
      returned = true;
    });
    while (!started) std::this_thread::yield();
    EXPECT_TRUE(wait(Context(), 200ms));  // a short wait, begun after the huge one
    EXPECT_FALSE(returned.load());
    ctx.cancel();
    huge.join();
    EXPECT_FALSE(elapsed.load());
  }
}

}  // namespace
}  // namespace lirato
