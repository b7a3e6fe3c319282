// How long an announcement takes to start a synchronisation cycle: from the admin change on
// lirato-devserver (which announces "engine.changed") until a loop waiting on the wake signal,
// as the runtime's loop does, takes the token. Real WebSocket over TLS on loopback.
//
//   notify_latency_bench [count]   (default 50)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "base/channel.hpp"
#include "control/notifications.hpp"
#include "support/simulator.hpp"
#include "support/temp_dir.hpp"

using namespace lirato;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 50;
  testing::TempDir dir;
  nlohmann::json venue = testing::threeZoneVenue(300, 300);
  venue["websocket"] = true;
  testing::SimulatorProcess sim(dir.path() / "sim", venue);
  testing::ScopedEnv ca("ENGINE_CA_FILE", sim.caFile);
  auto client = control::Client::newClient(sim.server, sim.token);
  if (!client) return std::fprintf(stderr, "%s\n", client.error().text().c_str()), 1;
  auto session = (*client)->open(Context(), "bench");
  if (!session || !session->WebSocket) return std::fprintf(stderr, "no session with a WebSocket\n"), 1;

  struct Token {};
  Channel<Token> wake(1);
  Context ctx = Context().withCancel();
  std::jthread watcher([&] {
    control::watch(
        ctx, **client, *session->WebSocket, [&] { wake.tryPost(Token{}); }, [](lirato::Error) {});
  });
  // The subscription's own wake-up comes first.
  if (!wake.receiveFor(ctx, 30s)) return std::fprintf(stderr, "never subscribed\n"), 1;

  std::vector<double> ms;
  for (int i = 0; i < count; ++i) {
    const auto start = Clock::now();
    sim.command({{"zone_id", "salon"}, {"action", "stop"}});
    if (!wake.receiveFor(ctx, 30s)) return std::fprintf(stderr, "announcement %d never arrived\n", i), 1;
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  ctx.cancel();
  std::sort(ms.begin(), ms.end());
  const auto pct = [&](double p) {
    return ms[std::min(ms.size() - 1, static_cast<std::size_t>(p * static_cast<double>(ms.size())))];
  };
  std::printf("announcement -> cycle start, %d announcements: p50 %.2f ms, p95 %.2f ms, max %.2f ms\n", count,
              pct(0.50), pct(0.95), ms.back());
  return 0;
}
