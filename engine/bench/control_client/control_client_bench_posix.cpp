// control_client_bench [--devserver VENUE] [HEARTBEATS] [CANCEL_TRIALS]
// 1. Opens a session and sends HEARTBEATS (1000) heartbeats one after another from one client
//    to the HTTPS test server on 127.0.0.1 (or, with --devserver, to lirato-devserver started
//    from this program's folder with that venue file); prints the TLS connections the server
//    accepted, the connections the client opened, and the round-trip median and tail.
// 2. Starts CANCEL_TRIALS (20) requests that the server never answers, cancels each once the
//    server has seen it, and prints how long the request took to return after the cancel.

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "control/client.hpp"
#include "support/child_process.hpp"
#include "support/https_test_server.hpp"
#include "transport/http.hpp"

using namespace lirato;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {
double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  // Picks the sample at p·(n−1), rounded to the nearest index. For example, with 1000 samples
  // p=0.99 gives 989.51, so index 989, and p=1.0 gives the last sample, the maximum. The vector is
  // taken by value, so sorting leaves the caller's samples in order.
  const auto i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[i];
}
}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string venue;
  // The venue option is recognised only as the first two arguments. Erasing them lets the counts
  // below read from args[0] in both forms.
  if (args.size() >= 2 && args[0] == "--devserver") {
    venue = args[1];
    args.erase(args.begin(), args.begin() + 2);
  }
  // atoi turns text that is not a number into 0.
  const int heartbeats = args.size() > 0 ? std::atoi(args[0].c_str()) : 1000;
  const int trials = args.size() > 1 ? std::atoi(args[1].c_str()) : 20;

  testing::HttpsTestServer server;
  // The test server replies to the session request with a fixed session and to each heartbeat with
  // an empty 204. The cancel trials later use this server even in devserver mode.
  server.script(
      "/api/v1/engine/sessions",
      {testing::Reply::json(200, R"({"data":{"device_id":"bench","session_id":"s1","heartbeat_interval_seconds":15,)"
                                 R"("poll_interval_seconds":30,"websocket":null}})")});
  server.script("/api/v1/engine/heartbeat", {testing::Reply::text(204)});
  std::string address = server.url(), token = "bench-token", admin;
  // Points the client at the test server's CA. In devserver mode it is overwritten with the
  // devserver's CA file before the client is created.
  setenv("ENGINE_CA_FILE", server.caFile().c_str(), 1);

  std::unique_ptr<testing::Child> simulator;
  std::filesystem::path state;
  if (!venue.empty()) {
    // The process id keeps the state folder separate per run; it is removed after the devserver
    // exits.
    state = std::filesystem::temp_directory_path() / ("control-client-bench-" + std::to_string(::getpid()));
    testing::ChildOptions opts;
    opts.args = {"--venue", venue, "--state", state.string()};
    opts.closeStdin = false;
    simulator =
        std::make_unique<testing::Child>(std::filesystem::path(argv[0]).parent_path() / "lirato-devserver", opts);
    // The devserver's first output line is a JSON ready message with its address, token, admin
    // base and CA file; the wait is up to 60 s.
    auto line = simulator->readLine(60s);
    if (!line) {
      std::fprintf(stderr, "lirato-devserver did not start: %s\n", simulator->errText().c_str());
      return 1;
    }
    const auto ready = nlohmann::json::parse(*line);
    address = ready.at("server").get<std::string>();
    token = ready.at("token").get<std::string>();
    admin = ready.at("admin").get<std::string>();
    setenv("ENGINE_CA_FILE", ready.at("ca_file").get<std::string>().c_str(), 1);
  }

  auto client = control::Client::newClient(address, token);
  if (!client) {
    std::fprintf(stderr, "%s\n", client.error().text().c_str());
    return 1;
  }
  Context ctx;
  // The session must be open before any heartbeat is sent.
  if (auto s = (*client)->open(ctx, "bench"); !s) {
    std::fprintf(stderr, "%s\n", s.error().text().c_str());
    return 1;
  }
  control::Report report;
  report.ReportSequence = 0;
  report.Zones.resize(4);
  for (std::size_t i = 0; i < report.Zones.size(); ++i) {
    report.Zones[i].ZoneID = "zone-" + std::to_string(i);
    report.Zones[i].State = "playing";
    report.Zones[i].Volume = 60;
  }
  std::vector<double> rtt;
  rtt.reserve(static_cast<std::size_t>(heartbeats));
  for (int i = 0; i < heartbeats; ++i) {
    // Sequences run 1..HEARTBEATS, and each beat gets a fresh observation time.
    report.ReportSequence = i + 1;
    report.ObservedAt = now();
    // Only the heartbeat call itself is timed.
    const auto t0 = Clock::now();
    if (Error err = (*client)->heartbeat(ctx, report)) {
      std::fprintf(stderr, "heartbeat %d: %s\n", i, err.text().c_str());
      return 1;
    }
    rtt.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  // This count comes from the in-process server. With the devserver, the count is replaced by the
  // one its admin state reports.
  std::size_t serverConnections = server.connectionsAccepted();
  if (simulator) {
    auto plain = transport::Client::create(transport::Options{});
    auto reply = (*plain)->send(ctx, transport::Request{"GET", admin + "/admin/state", {}, "", {}, {}}, 64 << 20);
    if (!reply) return 1;
    serverConnections = nlohmann::json::parse(reply->body).at("tls_connections").get<std::size_t>();
  }
  std::printf("server=%s heartbeats=%d server_tls_connections=%zu (session request included) client_connections=%llu\n",
              simulator ? "lirato-devserver" : "https test server", heartbeats, serverConnections,
              static_cast<unsigned long long>((*client)->connectionsOpened()));
  std::printf("heartbeat round trip ms: median=%.3f p90=%.3f p99=%.3f max=%.3f\n", percentile(rtt, 0.5),
              percentile(rtt, 0.9), percentile(rtt, 0.99), percentile(rtt, 1.0));

  // Cancel latency on a transfer whose reply never comes.
  testing::Reply stalled = testing::Reply::json(200, "{}");
  // The reply head waits 600 s, as long as the client timeout, so within a trial only the cancel
  // ends the request.
  stalled.headDelay = 600s;
  server.script("/stall", {stalled});
  transport::Options opts;
  opts.extraRootsPEM = server.caPEM();
  opts.timeout = 600s;
  auto http = transport::Client::create(opts);
  if (!http) return 1;
  std::vector<double> cancelMs;
  for (int t = 0; t < trials; ++t) {
    // Clearing earlier requests makes waitForRequests(1) wait for this trial's own request.
    server.clearRequests();
    // Each trial gets its own cancellable context, since a cancelled one stays cancelled.
    Context c = Context().withCancel();
    Clock::time_point returned;
    // The thread sets returned when send comes back. join below orders that write before it is
    // read.
    std::thread req([&] {
      (void)(*http)->send(c, transport::Request{"GET", server.url() + "/stall", {}, "", {}, {}}, 1024);
      returned = Clock::now();
    });
    server.waitForRequests(1, 30s);
    std::this_thread::sleep_for(50ms);  // let the transfer settle into waiting for the reply
    // The latency runs from just before the cancel to the moment send returned.
    const auto t0 = Clock::now();
    c.cancel();
    req.join();
    cancelMs.push_back(std::chrono::duration<double, std::milli>(returned - t0).count());
  }
  std::printf("cancel to return ms (%d trials): median=%.3f max=%.3f\n", trials, percentile(cancelMs, 0.5),
              percentile(cancelMs, 1.0));
  if (simulator) {
    // SIGTERM lets the devserver shut down, with up to 30 s to exit before its state folder is
    // deleted.
    simulator->signal(SIGTERM);
    simulator->wait(30s);
    std::filesystem::remove_all(state);
  }
  return 0;
}
