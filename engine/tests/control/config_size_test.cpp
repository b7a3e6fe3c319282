#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>

#include "base/log.hpp"
#include "control/client.hpp"
#include "control/runtime.hpp"
#include "support/https_test_server.hpp"
#include "support/temp_dir.hpp"

namespace lirato::control {
namespace {

using namespace std::chrono_literals;

// A configuration past the cap, fetched again and again, is logged and told to the app once, in
// its own words and not as a network fault; once the server's configuration fits, that is told
// once too.
TEST(ConfigSize, APastTheCapConfigurationIsToldOnceAndNotAsANetworkFault) {
  const std::string api = "/api/v1/engine";
  testing::TempDir dir;
  testing::HttpsTestServer server;
  server.script(api + "/sessions",
                {testing::Reply::json(201, R"({"data":{"device_id":"dev-1","session_id":"ses-1",)"
                                           R"("heartbeat_interval_seconds":1,"poll_interval_seconds":1,)"
                                           R"("websocket":null}})")});
  constexpr int kTooLarge = 3;  // replies past the cap before the configuration fits
  std::atomic<int> served = 0;
  server.handle(api + "/config", [&](const testing::SeenRequest&) {
    testing::Reply r = testing::Reply::json(
        200, R"({"data":{"profile":"configuration_only","device_id":"dev-1","config_revision":1,"zones":[]}})");
    if (++served <= kTooLarge) r.announcedLength = 70'000'000;
    return r;
  });
  server.script(api + "/commands", {testing::Reply::json(200, R"({"data":[]})")});
  server.script(api + "/heartbeat", {testing::Reply::text(204)});

  std::mutex mu;  // guards what was seen
  std::condition_variable cv;
  std::vector<std::string> lines;  // the log's lines about the configuration's size or a pending sync
  std::vector<std::string> codes;  // the codes of the log events the app got
  std::vector<std::string> messages;
  int syncFaults = 0;
  log::Capture capture([&](std::string_view l) {
    std::lock_guard lock(mu);
    if (l.find("la configuración del servidor") != std::string_view::npos ||
        l.find("Sincronización pendiente") != std::string_view::npos) {
      lines.emplace_back(l);
    }
  });
  const Observer observer = [&](const DesktopEvent& ev) {
    std::lock_guard lock(mu);
    if (ev.Type == "connection" && ev.Channel == "sync" && !ev.Connected) ++syncFaults;
    if (ev.Type == "log" && !ev.Code.empty()) {
      codes.push_back(ev.Code);
      messages.push_back(ev.Message);
    }
    cv.notify_all();
  };
  DesktopQueue requests(16);
  const Context ctx = Context().withCancel();
  std::future<Error> run;
  // Ended on every way out, so that a failed wait does not leave the run going.
  struct Stop {
    const Context& ctx;
    ~Stop() { ctx.cancel(); }
  } stop{ctx};
  // Read by the run's thread when it makes its client: kept until the run is over.
  testing::ScopedEnv ca("ENGINE_CA_FILE", server.caFile().string());
  run = std::async(std::launch::async, [&, url = server.url()] {
    return RunProfileDesktop(ctx, url, "tok", "test", dir.path(), kProfileConfigurationOnly, nullptr, observer,
                             &requests);
  });
  int faults = 0;  // before the stop (which may end a cycle half way)
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, 120s, [&] { return codes.size() >= 2; })) << served.load();
    faults = syncFaults;
  }
  ctx.cancel();
  EXPECT_FALSE(run.get());

  EXPECT_GT(served.load(), kTooLarge);
  const std::string words =
      "la configuración del servidor supera 64 MiB (70000000 bytes): reduce las canciones de las listas asignadas en "
      "el servidor; las zonas siguen con la configuración anterior";
  EXPECT_EQ(codes, (std::vector<std::string>{std::string(kNoticeConfigTooLarge), std::string(kNoticeConfigFits)}));
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0], words);
  ASSERT_EQ(lines.size(), 2u) << lines.size();
  EXPECT_TRUE(lines[0].ends_with(" " + words)) << lines[0];
  EXPECT_TRUE(lines[1].ends_with(" la configuración del servidor vuelve a caber en el límite")) << lines[1];
  EXPECT_EQ(faults, 0);
}

}  // namespace
}  // namespace lirato::control
