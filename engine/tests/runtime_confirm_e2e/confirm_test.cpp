// Plays confirmed between polls: with a poll interval of five minutes, commands arrive through
// the change notification, and a play's result must be sent once its song plays, even when the
// zone was already playing and the new song loaded between two looks of the zone watcher.

#include <gtest/gtest.h>
#include <signal.h>

#include "support/simulator.hpp"

namespace lirato::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

TEST(Confirmation, PlaysOnAPlayingZoneAreConfirmedWithoutWaitingForThePoll) {
  if (!std::filesystem::exists(binPath("lirato-devserver"))) GTEST_SKIP() << "lirato-devserver not built";
  TempDir dir;
  // Small songs load in a few milliseconds, well inside the watcher's period.
  const auto a = makeToneSong(dir.path(), "a", 440, 660, 60);
  const auto b = makeToneSong(dir.path(), "b", 550, 550, 60);
  const json venue{
      {"device_id", "dev-confirm"},
      {"heartbeat_interval_seconds", 300},
      {"poll_interval_seconds", 300},
      {"websocket", true},
      {"zones",
       {{{"zone_id", "salon"},
         {"name", "Salón"},
         {"volume", 80},
         {"channel_mode", "stereo"},
         {"output", nullptr},
         {"playlist",
          {{"playlist_id", "pl"},
           {"name", "Tarde"},
           {"songs", {{{"song_id", "a"}, {"file", a.string()}}, {{"song_id", "b"}, {"file", b.string()}}}}}}}}}};
  SimulatorProcess sim(dir.path() / "sim", venue);
  EngineMachine machine(dir.path() / "machine");
  machine.configure(sim);
  auto engine = machine.start(sim, false, {{"SDL_AUDIODRIVER", "dummy"}});
  ASSERT_TRUE(eventually(
      [&] {
        const auto s = sim.state();
        return s["websocket"].value("subscribed", 0) >= 1 && !s["heartbeats"].empty() &&
               s["heartbeats"].back().value("applied_config_revision", 0) >= 1;
      },
      90s))
      << engine->errText();

  // The first play starts a stopped zone; the others replace a playing song.
  const char* songs[] = {"a", "b", "a", "b", "a", "b", "a"};
  for (const char* song : songs) {
    const std::string id = sim.command({{"zone_id", "salon"}, {"action", "play"}, {"song_id", song}});
    json r;
    // Far below the poll interval, far above what the notification path needs.
    ASSERT_TRUE(eventually(
        [&] {
          r = sim.results(id);
          return !r.empty();
        },
        60s))
        << "play of " << song << " not confirmed before the next poll\n"
        << engine->errText();
    EXPECT_EQ(r.front()["outcome"], "succeeded") << r.dump();
  }

  engine->signal(SIGINT);
  EXPECT_EQ(engine->wait(60s), 0) << engine->errText();
}

}  // namespace
}  // namespace lirato::testing
