// The level meter and the callback watch, on their own: the arithmetic every output relies on.
#include "audio/level.hpp"

#include <gtest/gtest.h>

#include "audio/callback_watch.hpp"

namespace lirato::audio {
namespace {

using namespace std::chrono_literals;

TEST(LevelMeter, DbfsOfPeaks) {
  struct Case {
    std::uint32_t peak;
    std::optional<double> db;
  };
  const Case cases[] = {
      {0, std::nullopt},                        // digital silence
      {LevelMeter::fromSample(-32768), 0.0},    // full scale
      {LevelMeter::fromSample(32767), 0.0},     // rounds to 0.0, never -0.0
      {LevelMeter::fromSample(3277), -20.0},    // a tenth of full scale
      {LevelMeter::fromFloat(16383.5f), -6.0},  // full scale at volume 0.5
      {LevelMeter::fromSample(1), -90.3},       // the smallest 16-bit step
      {LevelMeter::fromFloat(0.3f), -100.4},    // below a step is not silence
      {LevelMeter::fromFloat(1e-6f), -120.0},   // floored
  };
  for (const Case& c : cases) {
    const auto db = LevelMeter::dbfs(c.peak);
    ASSERT_EQ(db.has_value(), c.db.has_value()) << c.peak;
    if (db) {
      EXPECT_EQ(*db, *c.db) << c.peak;
      EXPECT_FALSE(std::signbit(*db) && *db == 0.0) << "negative zero";
    }
  }
}

// The window is the current quarter second and the four before it, in the output's frames.
TEST(LevelMeter, KeepsTheLoudestOfTheLastSecondThenForgets) {
  LevelMeter m(400);  // quarters of 100 frames
  EXPECT_EQ(m.peak(0), 0u) << "nothing mixed yet";
  m.observe(500, 0);
  m.observe(900, 50);
  m.observe(100, 120);
  EXPECT_EQ(m.peak(150), 900u);
  EXPECT_EQ(m.peak(499), 900u) << "still within the window";
  EXPECT_EQ(m.peak(500), 100u) << "the first quarter left the window";
  EXPECT_EQ(m.peak(600), 0u) << "a second without a block is silence";
  m.observe(300, 1000);  // the slot of quarter 0 is reused
  EXPECT_EQ(m.peak(1000), 300u);
}

TEST(CallbackWatch, SilenceCountsFromTheLastMoveWhileWatchedOnTime) {
  const auto t0 = silenceWatch::Clock::time_point{} + 1h;
  silenceWatch w(t0, 200ms);
  EXPECT_EQ(w.observe(0, t0 + 100ms), 100ms) << "no callback since the start";
  EXPECT_EQ(w.observe(5, t0 + 200ms), 0ms);
  EXPECT_EQ(w.observe(5, t0 + 400ms), 200ms);
  EXPECT_EQ(w.observe(5, t0 + 600ms), 400ms);
  EXPECT_EQ(w.observe(6, t0 + 650ms), 0ms);
  EXPECT_EQ(w.observe(6, t0 + 640ms), 0ms) << "a clock that steps back is no silence";
  EXPECT_EQ(w.observe(6, t0 + 800ms), 150ms);
  // The watcher was held up for a second: that second is not counted as silence.
  EXPECT_EQ(w.observe(6, t0 + 1800ms), 0ms);
  EXPECT_EQ(w.observe(6, t0 + 1900ms), 100ms);
}

}  // namespace
}  // namespace lirato::audio
