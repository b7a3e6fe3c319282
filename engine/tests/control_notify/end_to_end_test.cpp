// The engine binary with notifications: a poll interval of five minutes, yet a command posted
// to the simulator is executed as soon as its announcement arrives.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <iostream>

#include "support/simulator.hpp"
#include "support/temp_dir.hpp"

namespace lirato::control {
namespace {

using namespace std::chrono_literals;
using testing::eventually;

TEST(NotifyEndToEnd, CommandExecutedOnAnnouncementDespiteLongPollInterval) {
  if (!std::filesystem::exists(testing::binPath("lirato-devserver")) ||
      !std::filesystem::exists(testing::binPath("engine"))) {
    GTEST_SKIP() << "lirato-devserver or engine not built";
  }
  testing::TempDir dir;
  nlohmann::json venue = testing::threeZoneVenue(300, 300);
  venue["websocket"] = true;
  testing::SimulatorProcess sim(dir.path() / "sim", venue);
  testing::EngineMachine machine(dir.path() / "machine");
  machine.configure(sim);
  auto engine = machine.start(sim, false, {{"SDL_AUDIODRIVER", "dummy"}, {"SDL_DISKAUDIOFILE", std::nullopt}});

  const std::string commandsPath = "/api/v1/engine/commands";
  const auto commandRequests = [&] {
    const auto s = sim.state();
    return s["requests"].contains(commandsPath) ? s["requests"][commandsPath].get<int>() : 0;
  };
  // Subscribed, and the cycle that the subscription itself asks for has fetched the batch.
  ASSERT_TRUE(eventually([&] { return sim.state()["websocket"]["subscribed"] == 1 && commandRequests() >= 2; }, 60s))
      << engine->errText();

  const auto posted = std::chrono::steady_clock::now();
  const std::string id = sim.command({{"zone_id", "salon"}, {"action", "stop"}});
  // Far below the five-minute poll: only the announcement can have started that cycle.
  ASSERT_TRUE(eventually([&] { return !sim.results(id).empty(); }, 60s)) << engine->errText();
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - posted);
  std::cout << "command confirmed " << took.count() << " ms after it was posted\n";
  EXPECT_EQ(sim.results(id)[0]["outcome"], "succeeded");

  engine->signal(SIGINT);
  EXPECT_EQ(engine->wait(30s), 0) << engine->errText();
}

}  // namespace
}  // namespace lirato::control
