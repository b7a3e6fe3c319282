// The router under a backend thread that reads without pause while zones open, play, pause,
// change volume and the routes are reconfigured. Run under ThreadSanitizer by the tsan preset.

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "audio/mixer/router.hpp"
#include "fakes.hpp"

namespace lirato::audio::mixer {
namespace {

using testing::FakeOutput;
using testing::ToneSource;

TEST(RouterConcurrency, BackendReadsWhileZonesChange) {
  constexpr int kZones = 4;
  auto backend = std::make_shared<FakeOutput>();
  auto r = New(backend);
  std::vector<Route> routes;
  for (int z = 0; z < kZones; ++z) routes.push_back({"z" + std::to_string(z), {2 * z + 1, 2 * z + 2}});
  ASSERT_FALSE(r->Configure(routes));

  // Open the first zone so the backend stream exists, then let the backend pull on its own thread.
  auto first = r->OutputForZone("z0")->Open(std::make_shared<ToneSource>(1000, 1000), testing::stereo44());
  ASSERT_TRUE(first);
  auto out = backend->stream();
  std::atomic<bool> stop{false};
  std::atomic<long> reads{0};
  std::atomic<bool> bad{false};
  std::thread puller([&] {
    std::vector<std::byte> buf(2 * kZones * 2 * 300);
    while (!stop.load()) {
      auto got = out->source->Read(buf);
      if (got.err) break;
      // Every sample is a zone's tone at full or half volume, or silence: nothing torn or misrouted.
      for (std::size_t i = 0; i < got.count; i += 2) {
        auto v = static_cast<std::int16_t>(std::to_integer<unsigned>(buf[i]) | (std::to_integer<unsigned>(buf[i + 1]) << 8));
        int zone = static_cast<int>((i / 2) % (2 * kZones)) / 2;
        int tone = 1000 * (zone + 1);
        if (v != 0 && v != tone && v != tone / 2) bad = true;
      }
      reads.fetch_add(1);
    }
  });

  std::vector<std::thread> players;
  for (int z = 0; z < kZones; ++z) {
    players.emplace_back([&, z] {
      auto output = r->OutputForZone("z" + std::to_string(z));
      auto tone = static_cast<std::int16_t>(1000 * (z + 1));
      for (int round = 0; round < 40; ++round) {
        auto s = output->Open(std::make_shared<ToneSource>(tone, tone), testing::stereo44());
        if (!s) continue;
        (*s)->SetVolume(round % 2 ? 0.5 : 1.0);
        (*s)->Play();
        (void)(*s)->IsPlaying();
        (void)(*s)->Err();
        if (round % 3 == 0) (*s)->Pause();
      }
    });
  }
  std::thread configurer([&] {
    for (int i = 0; i < 40; ++i) (void)r->Configure(routes);
  });
  for (auto& t : players) t.join();
  configurer.join();

  // Let the puller see the final state for a few more reads before closing.
  long seen = reads.load();
  while (reads.load() < seen + 5) std::this_thread::yield();
  EXPECT_FALSE(r->Close());
  stop = true;
  puller.join();
  EXPECT_FALSE(bad.load());
}

}  // namespace
}  // namespace lirato::audio::mixer
