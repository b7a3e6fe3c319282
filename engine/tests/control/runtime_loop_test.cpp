// The runtime's waits against a server that sends numbers too large for any clock: intervals
// and Retry-After hints of 1e10 seconds and more. Each must become a very long wait that a
// desktop request, a wake or cancellation still cuts short, never a wrapped short one that
// turns the loop into a request storm. The runtime runs in-process (configuration only, no
// audio) against a real HTTPS server; the status events it sends every second are the clock
// against which the requests are counted.

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <limits>
#include <map>
#include <mutex>
#include <thread>

#include "control/runtime.hpp"
#include "support/https_test_server.hpp"
#include "support/temp_dir.hpp"

namespace lirato::control {
namespace {

using testing::HttpsTestServer;
using testing::Reply;
using namespace std::chrono_literals;

const std::string kApi = "/api/v1/engine";
const std::string kConfig =
    R"({"data":{"profile":"configuration_only","device_id":"dev-1","config_revision":1,"zones":[]}})";

std::string sessionReply(const std::string& heartbeat, const std::string& poll) {
  return R"({"data":{"device_id":"dev-1","session_id":"ses-1","heartbeat_interval_seconds":)" + heartbeat +
         R"(,"poll_interval_seconds":)" + poll + R"(,"websocket":null}})";
}

Reply busy(const std::string& retryAfter) { return Reply::json(503, "{}").header("Retry-After", retryAfter); }

// What the observer has seen so far.
struct Seen {
  int statuses = 0;
  int results = 0;
  std::map<std::string, int> attempts;  // "connection" events per channel
  int attempt(const std::string& channel) const { return attempts.contains(channel) ? attempts.at(channel) : 0; }
};

// RunProfileDesktop on its own thread, with an observer that keeps count of what it sees.
class RuntimeThread {
 public:
  RuntimeThread(const HttpsTestServer& server, const std::filesystem::path& stateDir) {
    testing::ScopedEnv ca("ENGINE_CA_FILE", server.caFile().string());
    const Observer observer = [this](const DesktopEvent& ev) {
      std::lock_guard lock(mu_);
      if (ev.Type == "status") ++seen_.statuses;
      if (ev.Type == "connection") ++seen_.attempts[ev.Channel];
      if (ev.Type == "command_result") ++seen_.results;
      cv_.notify_all();
    };
    done_ = std::async(std::launch::async, [=, this, url = server.url()] {
      return RunProfileDesktop(ctx_, url, "tok", "test", stateDir, kProfileConfigurationOnly, nullptr, observer,
                               &requests_);
    });
    // The client reads ENGINE_CA_FILE as it is made, before the first session attempt.
    EXPECT_TRUE(waitFor([](const Seen& s) { return s.attempt("session") >= 1; }));
  }
  ~RuntimeThread() {
    ctx_.cancel();
    if (done_.valid()) done_.wait();
  }

  // Waits (generously) until `pred` holds over what was seen.
  bool waitFor(const std::function<bool(const Seen&)>& pred) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 60s, [&] { return pred(seen_); });
  }
  Seen seen() {
    std::lock_guard lock(mu_);
    return seen_;
  }
  // Two more status events, one a second apart: the window in which requests are counted.
  void twoStatusEvents() {
    const int before = seen().statuses;
    ASSERT_TRUE(waitFor([&](const Seen& s) { return s.statuses >= before + 2; }));
  }
  void desktopRequest() {
    DesktopRequest req;
    req.RequestID = "d1";
    req.ZoneID = "z";
    req.Action = "stop";
    ASSERT_TRUE(requests_.tryPost(req));
  }
  // Cancels and returns what the run returned; an orderly stop returns no error.
  Error stop() {
    ctx_.cancel();
    EXPECT_EQ(done_.wait_for(60s), std::future_status::ready) << "the run did not end on cancellation";
    return done_.get();
  }

 private:
  Context ctx_ = Context().withCancel();
  DesktopQueue requests_{16};
  std::mutex mu_;  // guards seen_
  std::condition_variable cv_;
  Seen seen_;
  std::future<Error> done_;
};

std::size_t count(const HttpsTestServer& server, const std::string& path) {
  std::size_t n = 0;
  for (const auto& r : server.requests()) n += r.path == kApi + path ? 1u : 0u;
  return n;
}

TEST(RuntimeWaits, HugeSessionIntervalsAreLongWaits) {
  const std::string max = std::to_string(std::numeric_limits<std::int64_t>::max());
  for (const std::string& interval : {std::string("10000000000"), max}) {
    SCOPED_TRACE(interval);
    testing::TempDir dir;
    HttpsTestServer server;
    server.script(kApi + "/sessions", {Reply::json(201, sessionReply(interval, interval))});
    server.script(kApi + "/config", {Reply::json(200, kConfig)});
    server.script(kApi + "/commands", {Reply::json(200, R"({"data":[]})")});
    server.script(kApi + "/heartbeat", {Reply::text(204)});
    RuntimeThread run(server, dir.path());
    ASSERT_TRUE(run.waitFor([](const Seen& s) { return s.attempt("sync") >= 1 && s.attempt("heartbeat") >= 1; }));
    run.twoStatusEvents();
    // One cycle; the first report and the one the cycle asked for. (Overflowed intervals gave
    // dozens of each within two seconds.)
    EXPECT_LE(count(server, "/config"), 1u);
    EXPECT_LE(count(server, "/commands"), 1u);
    EXPECT_LE(count(server, "/heartbeat"), 2u);
    // A desktop request still cuts the poll wait short.
    run.desktopRequest();
    ASSERT_TRUE(run.waitFor([](const Seen& s) { return s.attempt("sync") >= 2; }));
    EXPECT_EQ(count(server, "/config"), 2u);
    EXPECT_FALSE(run.stop());
  }
}

TEST(RuntimeWaits, HugeRetryAfterIsALongWaitThatARequestOrCancelEnds) {
  for (const std::string& hint : {std::string("10000000000"), std::string(30, '9')}) {
    SCOPED_TRACE(hint);
    testing::TempDir dir;
    HttpsTestServer server;
    server.script(kApi + "/sessions", {Reply::json(201, sessionReply("1", "1"))});
    server.script(kApi + "/config", {busy(hint)});
    server.script(kApi + "/heartbeat", {busy(hint)});
    RuntimeThread run(server, dir.path());
    ASSERT_TRUE(run.waitFor([](const Seen& s) { return s.attempt("sync") >= 1 && s.attempt("heartbeat") >= 1; }));
    run.twoStatusEvents();
    EXPECT_EQ(count(server, "/config"), 1u);
    EXPECT_EQ(count(server, "/heartbeat"), 1u);
    // The back-off of the sync loop gives way to a desktop request at once (and the request is
    // answered); the heartbeat's keeps waiting.
    run.desktopRequest();
    ASSERT_TRUE(run.waitFor([](const Seen& s) { return s.results >= 1 && s.attempt("sync") >= 2; }));
    EXPECT_EQ(count(server, "/config"), 2u);
    EXPECT_EQ(count(server, "/heartbeat"), 1u);
    EXPECT_FALSE(run.stop());
  }
}

TEST(RuntimeWaits, HugeRetryAfterOnTheSessionWaitsUntilCancelled) {
  testing::TempDir dir;
  HttpsTestServer server;
  server.script(kApi + "/sessions", {busy("10000000000"), Reply::json(201, sessionReply("1", "1"))});
  server.script(kApi + "/probe", {Reply::text(204)});
  RuntimeThread run(server, dir.path());
  // While the runtime waits, this test asks the same server twenty times: a retry storm would
  // have opened the session (its second reply) many times over by then.
  testing::ScopedEnv ca("ENGINE_CA_FILE", server.caFile().string());
  auto probe = Client::newClient(server.url(), "tok");
  ASSERT_TRUE(probe.has_value());
  for (int i = 0; i < 20; ++i) (*probe)->request(Context(), "GET", "/probe", nullptr, nullptr, false);
  EXPECT_EQ(count(server, "/sessions"), 1u);
  EXPECT_EQ(run.seen().attempt("session"), 1);
  EXPECT_FALSE(run.stop());
  EXPECT_EQ(count(server, "/config"), 0u);
}

}  // namespace
}  // namespace lirato::control
