// Players and the manager under concurrent commands, state reads, reconfiguration and the
// monitor, with real downloads and a backend that pulls on its own thread (run under the
// thread sanitizer too).

#include <gtest/gtest.h>

#include <random>

#include "engine/manager.hpp"
#include "player/playback_support.hpp"

namespace lirato::engine {
namespace {

using namespace std::chrono_literals;
using testing::audioReply;
using testing::eventually;
using testing::fixtureBytes;
using testing::HttpsTestServer;
using testing::RecordingOutput;
using testing::Reply;
using testing::settingsFor;

TEST(ManagerConcurrency, CommandsStateReadsAndReconfigurationInterleave) {
  HttpsTestServer server;
  server.script("/stereo.mp3", {audioReply(fixtureBytes("stereo-44100.mp3"))});
  server.script("/mono.mp3", {audioReply(fixtureBytes("mono-44100.mp3"))});
  Reply slow = audioReply(fixtureBytes("mono-44100.mp3"));
  slow.pieceSize = 2000;
  slow.pieceDelay = 20ms;
  server.script("/slow.mp3", {slow});
  server.script("/busy.mp3", {testing::statusReply(503), audioReply(fixtureBytes("mono-44100.mp3"))});
  const std::vector<std::string> songs = {server.url() + "/stereo.mp3", server.url() + "/mono.mp3",
                                          server.url() + "/slow.mp3", server.url() + "/busy.mp3"};

  // Routed: one backend stream pulled by its own thread through the router, 8× real time.
  auto backend = std::make_shared<RecordingOutput>(8.0);
  auto m = NewRemoteWithOutput(backend, settingsFor(server));
  ASSERT_TRUE(m.has_value());
  Manager& manager = **m;
  const std::vector<ZoneConfig> all = {ZoneConfig{"a", {}, {1, 2}}, ZoneConfig{"b", {}, {4}}, ZoneConfig{"c", {}, {3}}};
  ASSERT_FALSE(manager.Reconfigure(all));

  std::atomic<bool> stop{false};
  std::atomic<int> commands{0};
  auto commander = [&](unsigned seed) {
    std::mt19937 rng(seed);
    while (!stop) {
      const auto ids = manager.IDs();
      if (ids.empty()) continue;
      auto zone = manager.Zone(ids[rng() % ids.size()]);
      if (!zone) continue;  // dropped by a reconfiguration in between
      switch (rng() % 7) {
        case 0:
        case 1:
          (void)(*zone)->PlayVerified(songs[rng() % songs.size()], "");
          break;
        case 2:
          (void)(*zone)->Pause();
          break;
        case 3:
          (void)(*zone)->Resume();
          break;
        case 4:
          (void)(*zone)->Stop();
          break;
        case 5:
          (void)(*zone)->SetVolume(static_cast<double>(rng() % 101) / 100.0);
          break;
        default:
          (void)(*zone)->GetState();
          break;
      }
      ++commands;
      std::this_thread::yield();
    }
  };
  auto reader = [&] {
    while (!stop) {
      for (const auto& id : manager.IDs()) {
        if (auto zone = manager.Zone(id)) {
          player::State s = (*zone)->GetState();
          EXPECT_FALSE(s.Status.empty());
        }
      }
      std::this_thread::yield();
    }
  };
  auto reconfigurer = [&] {
    int round = 0;
    while (!stop) {
      // Drop and bring back zone c (the highest channel, 4, stays); a and b keep playing.
      const bool withC = (++round % 2) == 0;
      std::vector<ZoneConfig> configs(all.begin(), all.begin() + (withC ? 3 : 2));
      EXPECT_FALSE(manager.Reconfigure(configs));
      std::this_thread::sleep_for(30ms);  // pacing only
    }
  };

  std::vector<std::jthread> threads;
  threads.emplace_back(commander, 1u);
  threads.emplace_back(commander, 2u);
  threads.emplace_back(commander, 3u);
  threads.emplace_back(reader);
  threads.emplace_back(reconfigurer);
  // Enough commands to cover loads being superseded, stopped and finished (far fewer fit in
  // the time under the thread sanitizer, which is fine: the interleavings are what counts).
  (void)eventually([&] { return commands.load() >= 600; }, 15s);
  EXPECT_GE(commands.load(), 30);
  stop = true;
  threads.clear();

  // Whatever was left running settles once every zone is stopped.
  ASSERT_FALSE(manager.Reconfigure(all));
  for (const auto& id : manager.IDs()) {
    auto zone = manager.Zone(id).value();
    EXPECT_FALSE(zone->Stop());
    EXPECT_EQ(zone->GetState().Status, "STOPPED");
  }
  Error closed = manager.Close();
  EXPECT_FALSE(closed) << closed.text();
  EXPECT_EQ(backend->opened(), 1u);
  EXPECT_TRUE(manager.Zone("a").value()->GetState().Status == "STOPPED");
}

// One player driven straight from several threads while its loads finish and fail.
TEST(PlayerConcurrency, CommandsRaceLoadsAndTheBackend) {
  HttpsTestServer server;
  server.script("/mono.mp3", {audioReply(fixtureBytes("mono-44100.mp3"))});
  server.script("/bad.mp3", {testing::statusReply(404)});
  auto backend = std::make_shared<RecordingOutput>(16.0);
  auto p = player::NewRemote(backend, settingsFor(server), true);
  std::atomic<bool> stop{false};
  std::atomic<int> n{0};
  auto worker = [&](unsigned seed) {
    std::mt19937 rng(seed);
    while (!stop) {
      switch (rng() % 5) {
        case 0:
          (void)p->PlayVerified(server.url() + (rng() % 4 ? "/mono.mp3" : "/bad.mp3"), "");
          break;
        case 1:
          (void)p->Stop();
          break;
        case 2:
          (void)p->Pause();
          break;
        case 3:
          (void)p->Resume();
          break;
        default:
          (void)p->GetState();
          break;
      }
      ++n;
    }
  };
  {
    std::vector<std::jthread> threads;
    for (unsigned i = 0; i < 3; ++i) threads.emplace_back(worker, i + 10);
    (void)eventually([&] { return n.load() >= 400; }, 15s);
    EXPECT_GE(n.load(), 30);
    stop = true;
  }
  EXPECT_FALSE(p->Stop());
  EXPECT_EQ(p->GetState().Status, "STOPPED");
  p.reset();  // waits for the last load's tasks
}

}  // namespace
}  // namespace lirato::engine
