// Change notifications against the management-server simulator: a real WebSocket over TLS
// trusting only the simulator's CA (through ENGINE_CA_FILE), the real channel authorisation,
// and the simulator's admin API to announce changes and inject faults.

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "base/channel.hpp"
#include "control/notifications.hpp"
#include "support/simulator.hpp"
#include "support/temp_dir.hpp"

namespace lirato::control {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::eventually;
using testing::ScopedEnv;
using testing::SimulatorProcess;

struct Token {};

json notifyingVenue(int pollSeconds = 300) {
  json v = testing::threeZoneVenue(pollSeconds, 300);
  v["websocket"] = true;
  return v;
}

const std::string kApiAuth = "/api/v1/engine/broadcasting/auth";  // as the simulator counts it

bool simulatorBuilt() { return std::filesystem::exists(testing::binPath("lirato-devserver")); }

// The simulator, a client with an open session, and the wake signal the runtime would pass.
class Notify : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!simulatorBuilt()) GTEST_SKIP() << "lirato-devserver not built";
    sim_ = std::make_unique<SimulatorProcess>(dir_.path() / "sim", notifyingVenue());
    ca_ = std::make_unique<ScopedEnv>("ENGINE_CA_FILE", sim_->caFile);
    auto c = Client::newClient(sim_->server, sim_->token);
    ASSERT_TRUE(c) << c.error().text();
    client_ = std::move(*c);
    auto s = client_->open(Context(), "test");
    ASSERT_TRUE(s) << s.error().text();
    ASSERT_TRUE(s->WebSocket);
    ws_ = *s->WebSocket;
  }

  json wsState() const { return sim_->state().at("websocket"); }
  std::int64_t wsCount(const char* name) const { return wsState().at(name).get<std::int64_t>(); }
  void send(const json& message) const { sim_->admin("POST", "/admin/websocket/send", {{"message", message}}); }
  // Every message before a server ping has been handled once the engine's pong arrives.
  void roundTrip() const {
    const auto pongs = wsCount("pongs");
    send({{"event", "pusher:ping"}, {"data", "{}"}});
    ASSERT_TRUE(eventually([&] { return wsCount("pongs") > pongs; }, 10s));
  }

  WakeFn wakeFn() {
    return [this] {
      ++wakes_;
      wake_.tryPost(Token{});
    };
  }

  testing::TempDir dir_;
  std::unique_ptr<SimulatorProcess> sim_;
  std::unique_ptr<ScopedEnv> ca_;
  std::unique_ptr<Client> client_;
  WebSocketConfig ws_;
  std::atomic<int> wakes_{0};
  Channel<Token> wake_{1};
};

TEST_F(Notify, WakesOnSubscriptionAndOwnAnnouncementsOnlyAndMergesQuickOnes) {
  EXPECT_EQ(ws_.Channel, "private-engine." + sim_->deviceID);
  Context ctx = Context().withCancel();
  lirato::Error ended;
  std::jthread reader([&] { ended = subscribe(ctx, *client_, ws_, wakeFn()); });

  // The subscription itself wakes the loop once, so a change made while away is fetched.
  ASSERT_TRUE(eventually([&] { return wakes_ == 1; }, 20s));
  ASSERT_TRUE(wake_.tryReceive());

  // Another channel's announcement, or an event the engine does not know, wakes nothing.
  send({{"event", "engine.changed"}, {"channel", "private-engine.someone-else"}, {"data", "{}"}});
  send({{"event", "client-whatever"}, {"channel", ws_.Channel}, {"data", "{}"}});
  roundTrip();
  EXPECT_EQ(wakes_, 1);

  // An admin change is announced on the device's channel.
  sim_->command({{"zone_id", "salon"}, {"action", "stop"}});
  ASSERT_TRUE(eventually([&] { return wakes_ == 2; }, 10s));
  ASSERT_TRUE(wake_.tryReceive());

  // Two announcements in quick succession leave one pending wake-up.
  sim_->command({{"zone_id", "salon"}, {"action", "stop"}});
  sim_->admin("PATCH", "/admin/zones/terraza", {{"volume", 20}});
  roundTrip();
  EXPECT_EQ(wakes_, 4);
  EXPECT_EQ(wake_.size(), 1u);
  ASSERT_TRUE(wake_.tryReceive());

  // Data as the object itself is accepted as well as the JSON string the server sends.
  send({{"event", "engine.changed"}, {"channel", ws_.Channel}, {"data", {{"config_revision", 9}}}});
  ASSERT_TRUE(eventually([&] { return wakes_ == 5; }, 10s));

  ctx.cancel();
  reader.join();
  EXPECT_TRUE(errors::is(ended, ErrCanceled())) << ended.text();
  EXPECT_TRUE(eventually([&] { return wsCount("connections") == 0; }, 10s));
}

TEST_F(Notify, PingsAtHalfTheActivityTimeoutAndGivesUpOnSilence) {
  // The announced timeout, with the engine's 30 s floor lowered, sets both the cadence and the
  // read deadline: pings every 1 s, a message expected within 2 s + 2 s (roomy for a loaded
  // machine, yet the pings below outlast it).
  sim_->admin("PATCH", "/admin/websocket", {{"activity_timeout", 2}});
  WatchTuning tuning;
  tuning.minActivity = 0ms;
  tuning.readSlack = 2s;
  Context ctx = Context().withCancel();
  std::atomic<bool> done{false};
  lirato::Error ended;
  std::jthread reader([&] {
    ended = subscribe(ctx, *client_, ws_, wakeFn(), tuning);
    done = true;
  });
  ASSERT_TRUE(eventually([&] { return wsCount("pings") >= 6; }, 30s));
  EXPECT_FALSE(done);  // answered pings keep the connection alive past several deadlines
  EXPECT_EQ(wsCount("connections_total"), 1);

  sim_->admin("PATCH", "/admin/websocket", {{"answer_pings", false}});
  ASSERT_TRUE(eventually([&] { return done.load(); }, 30s));
  reader.join();
  EXPECT_EQ(ended.text(), "lectura WebSocket: tiempo de espera agotado");
  EXPECT_FALSE(terminal(ended));
}

TEST_F(Notify, RefusedSubscriptionAndServerErrorsAreRetryableFailures) {
  Context ctx;
  {
    // The server answers the subscription with an error.
    sim_->admin("PATCH", "/admin/websocket", {{"refuse_subscriptions", true}});
    lirato::Error err = subscribe(ctx, *client_, ws_, wakeFn());
    EXPECT_EQ(err.text(), "Reverb rechazó la suscripción");
    EXPECT_FALSE(terminal(err));
    sim_->admin("PATCH", "/admin/websocket", {{"refuse_subscriptions", false}});
  }
  {
    // An error message on a live subscription ends it too.
    lirato::Error ended;
    std::jthread reader([&] { ended = subscribe(ctx, *client_, ws_, wakeFn()); });
    ASSERT_TRUE(eventually([&] { return wsCount("subscribed") == 1; }, 20s));
    send({{"event", "pusher:error"}, {"data", {{"code", 4200}, {"message", "x"}}}});
    reader.join();
    EXPECT_EQ(ended.text(), "Reverb rechazó la suscripción");
    EXPECT_FALSE(terminal(ended));
  }
}

// Runs watch until `until` holds, recording every back-off it asks for.
struct Watcher {
  std::mutex mu;
  std::vector<int> attempts;  // guarded by mu
  std::vector<lirato::Error> causes;
  Channel<lirato::Error> fatal{2};
  Context ctx = Context().withCancel();
  std::jthread thread;

  void start(Client& client, const WebSocketConfig& ws, const WakeFn& wake, WatchTuning tuning) {
    tuning.backoff = [this](int attempt, const lirato::Error& err) {
      std::lock_guard lock(mu);
      attempts.push_back(attempt);
      causes.push_back(err);
      return 10ms;
    };
    thread = std::jthread([this, &client, ws, wake, tuning] {
      watch(
          ctx, client, ws, wake, [this](lirato::Error e) { fatal.tryPost(std::move(e)); }, tuning);
    });
  }
  std::vector<int> seen() {
    std::lock_guard lock(mu);
    return attempts;
  }
  ~Watcher() { ctx.cancel(); }
};

TEST_F(Notify, ReconnectsWithGrowingBackOffResetByALongLivedConnection) {
  // Three drops within moments climb the back-off one step per attempt; connections that count
  // as long-lived (here: all of them) start it again from the first step. A reconnection that
  // fails on a loaded machine is one attempt more, never a step skipped or repeated.
  for (const bool everyConnectionLongLived : {false, true}) {
    SCOPED_TRACE(everyConnectionLongLived ? "long-lived" : "short-lived");
    WatchTuning tuning;
    tuning.longLived = everyConnectionLongLived ? 0ms : 1h;
    std::int64_t subscriptions = wsCount("subscriptions_total");
    Watcher w;
    w.start(*client_, ws_, wakeFn(), tuning);
    // The simulator forgets a dropped connection when its own side has closed, which may come
    // after the watcher is back: a drop is made only once the watcher's newest subscription is
    // the one connection there is.
    const auto freshlySubscribed = [&] {
      const json s = wsState();
      if (s.at("subscriptions_total").get<std::int64_t>() <= subscriptions || s.at("connections") != 1 ||
          s.at("subscribed") != 1) {
        return false;
      }
      subscriptions = s.at("subscriptions_total").get<std::int64_t>();
      return true;
    };
    for (int drop = 0; drop < 3; ++drop) {
      ASSERT_TRUE(eventually(freshlySubscribed, 30s)) << wsState().dump();
      sim_->admin("POST", "/admin/websocket/drop", json::object());
    }
    ASSERT_TRUE(eventually(freshlySubscribed, 30s)) << wsState().dump();
    const std::vector<int> seen = w.seen();
    ASSERT_GE(seen.size(), 3u);
    for (std::size_t i = 0; i < seen.size(); ++i) {
      EXPECT_EQ(seen[i], everyConnectionLongLived ? 0 : static_cast<int>(i)) << "attempt " << i;
    }
    EXPECT_FALSE(w.fatal.tryReceive());
    w.ctx.cancel();
    w.thread.join();
    ASSERT_TRUE(eventually([&] { return wsCount("connections") == 0; }, 10s));
  }
}

TEST_F(Notify, AuthorisationRefusedIsFinalAndUnavailableIsRetried) {
  {
    // 503 once: retried with back-off, then subscribed.
    sim_->admin("POST", "/admin/faults", {{"path_prefix", "/broadcasting/auth"}, {"status", 503}, {"count", 1}});
    Watcher w;
    w.start(*client_, ws_, wakeFn(), WatchTuning{});
    ASSERT_TRUE(eventually([&] { return wsCount("subscribed") == 1; }, 20s));
    {
      // The refused attempt is the first one retried (a loaded machine may add another).
      std::lock_guard lock(w.mu);
      ASSERT_FALSE(w.attempts.empty());
      EXPECT_EQ(w.attempts.front(), 0);
      const auto* api = errors::find<APIError>(w.causes.at(0));
      ASSERT_NE(api, nullptr);
      EXPECT_EQ(api->Status, 503);
    }
    EXPECT_FALSE(w.fatal.tryReceive());
    w.ctx.cancel();
  }
  {
    // 403: the watcher ends with that error on the fatal queue.
    sim_->admin("POST", "/admin/faults", {{"path_prefix", "/broadcasting/auth"}, {"status", 403}, {"count", 1}});
    Watcher w;
    w.start(*client_, ws_, wakeFn(), WatchTuning{});
    auto fatal = w.fatal.receiveFor(Context(), 20s);
    ASSERT_TRUE(fatal);
    const auto* api = errors::find<APIError>(*fatal);
    ASSERT_NE(api, nullptr);
    EXPECT_EQ(api->Status, 403);
    EXPECT_TRUE(terminal(*fatal));
    w.thread.join();  // it returned on its own
    EXPECT_TRUE(w.seen().empty());
  }
}

// A retry hint no clock can hold keeps the watcher waiting until it is cancelled; a wrapped
// deadline used to send it straight back to the server. A second watcher, started after the
// first one's refused authorisation, meets no fault and subscribes: by then the first has not
// come back.
TEST_F(Notify, AHugeRetryAfterIsAWaitThatOnlyCancellationEnds) {
  const auto authorisations = [&] { return sim_->state()["requests"].value(kApiAuth, 0); };
  sim_->admin(
      "POST", "/admin/faults",
      {{"path_prefix", "/broadcasting/auth"}, {"status", 503}, {"retry_after", 10'000'000'000LL}, {"count", 1}});
  Context ctx = Context().withCancel();
  Channel<lirato::Error> fatal(2);
  const FatalFn toFatal = [&](lirato::Error e) { fatal.tryPost(std::move(e)); };
  std::atomic<int> hinted{0}, other{0};
  std::jthread waiting([&] {
    watch(
        ctx, *client_, ws_, [&] { ++hinted; }, toFatal);
  });
  ASSERT_TRUE(eventually([&] { return authorisations() >= 1; }, 20s));
  std::jthread second([&] {
    watch(
        ctx, *client_, ws_, [&] { ++other; }, toFatal);
  });
  ASSERT_TRUE(eventually([&] { return other.load() >= 1; }, 30s));
  EXPECT_EQ(hinted.load(), 0);
  EXPECT_EQ(authorisations(), 2);
  ctx.cancel();
  waiting.join();
  second.join();
  EXPECT_FALSE(fatal.tryReceive());
}

TEST(NotifySettings, BadAddressSchemeKeyOrChannelIsAFinal422) {
  struct Case {
    WebSocketConfig ws;
    bool ok;
  };
  const std::vector<Case> cases = {
      {{"ws://localhost:6001", "k", "private-engine.d"}, true},
      {{"ws://127.0.0.1:6001/some/path?x=1", "k", "private-engine.d"}, true},
      {{"ws://[::1]:6001", "k", "private-engine.d"}, true},
      {{"wss://reverb.example.com", "k", "private-engine.d"}, true},
      {{"ws://reverb.example.com:6001", "k", "private-engine.d"}, false},
      {{"ws://localhost.example.com", "k", "private-engine.d"}, false},
      {{"https://localhost", "k", "private-engine.d"}, false},
      {{"wss://user:pw@reverb.example.com", "k", "private-engine.d"}, false},
      {{"wss://", "k", "private-engine.d"}, false},
      {{"not an address", "k", "private-engine.d"}, false},
      {{"wss://reverb.example.com", "", "private-engine.d"}, false},
      {{"wss://reverb.example.com", "k", ""}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ws.URL + " key=" + c.ws.Key + " channel=" + c.ws.Channel);
    lirato::Error err = checkWebSocket(c.ws);
    EXPECT_EQ(err.ok(), c.ok) << err.text();
    if (c.ok) continue;
    const auto* api = errors::find<APIError>(err);
    ASSERT_NE(api, nullptr);
    EXPECT_EQ(api->Status, 422);
    EXPECT_EQ(api->Code, "invalid_websocket_configuration");
    EXPECT_TRUE(terminal(err));
  }

  // watch gives such settings straight to the fatal queue, without dialling.
  auto client = Client::newClient("http://localhost:1", "tok");
  ASSERT_TRUE(client);
  Channel<lirato::Error> fatal(2);
  watch(
      Context(), **client, cases[4].ws, [] {}, [&](lirato::Error e) { fatal.tryPost(std::move(e)); });
  auto err = fatal.tryReceive();
  ASSERT_TRUE(err);
  EXPECT_EQ(err->text(), "engine API: HTTP 422 (invalid_websocket_configuration)");
}

TEST(NotifySettings, DialFailureIsRetryable) {
  auto client = Client::newClient("http://localhost:1", "tok");
  ASSERT_TRUE(client);
  // Nothing listens on port 1 of loopback.
  lirato::Error err = subscribe(Context(), **client, {"ws://127.0.0.1:1", "k", "private-engine.d"}, [] {});
  EXPECT_EQ(err.text(), "WebSocket no disponible");
  EXPECT_FALSE(terminal(err));
}

TEST(NotifyTimings, ActivityTimeoutSetsPingCadenceAndReadDeadline) {
  struct Case {
    std::int64_t announced;
    std::chrono::milliseconds ping, read;
  };
  for (const Case& c :
       {Case{10, 15s, 45s}, Case{120, 60s, 135s}, Case{30, 15s, 45s}, Case{0, 15s, 45s}, Case{-5, 15s, 45s}}) {
    SCOPED_TRACE(c.announced);
    const Activity a = activity(c.announced);
    EXPECT_EQ(a.pingEvery, c.ping);
    EXPECT_EQ(a.readDeadline, c.read);
  }
}

TEST(NotifyData, ObjectOrJSONStringBothDecode) {
  struct Case {
    json raw;
    bool ok;
  };
  const std::vector<Case> cases = {
      {json{{"socket_id", "123.456"}, {"activity_timeout", 30}}, true},
      {json(R"({"socket_id":"123.456","activity_timeout":30})"), true},
      {json("not json"), false},
      {json(R"(["123.456"])"), false},
      {json(42), false},
      {json{{"socket_id", 7}}, false},
      {json{{"socket_id", "123.456"}, {"activity_timeout", "30"}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.raw.dump());
    ConnectionEstablished est;
    lirato::Error err = dataObject(c.raw, est);
    EXPECT_EQ(err.ok(), c.ok) << err.text();
    if (c.ok) {
      EXPECT_EQ(est.SocketID, "123.456");
      EXPECT_EQ(est.ActivityTimeout, 30);
    }
  }
}

}  // namespace
}  // namespace lirato::control
