/*
 * Keeps one notification WebSocket connection open and reconnects it when it drops. watch calls
 * subscribe in a loop with back-off. subscribe checks the settings, builds the request target and
 * a plain or TLS stream, and hands both to a Connection. The Connection dials, reads the
 * connection message, gets a channel signature from the API client, subscribes, and then pings,
 * reads and wakes the caller until something fails. Every network step runs on a private
 * single-threaded io_context driven by the calling thread, so Connection's timers, reads and
 * writes share its fields without locks.
 */
#include "control/notifications.hpp"

#include <openssl/ssl.h>

#include <algorithm>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <deque>
#include <mutex>
#include <random>
#include <stop_token>
#include <type_traits>

#include "base/format.hpp"
#include "control/runtime.hpp"
#include "transport/http.hpp"
#include "transport/system_roots.hpp"

namespace lirato::control {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// Upper bound on one incoming message, set by established() through read_message_max before the
// first read; a larger frame fails the read and so ends the connection.
constexpr std::size_t kMaxMessageBytes = 1048576;
// Query string of every upgrade request, appended after the escaped key by subscribe().
constexpr std::string_view kQuery = "protocol=7&client=quorvel&version=0.2.0&flash=false";
constexpr std::int64_t kMaxActivitySeconds = 24 * 3600;  // keeps the arithmetic below far from overflow

// Plain ws is accepted only for these three literal hosts; checkWebSocket requires wss for any
// other host, including other spellings of loopback.
bool loopbackHost(std::string_view host) { return host == "localhost" || host == "127.0.0.1" || host == "::1"; }

// Builds the error that checkWebSocket returns for every rejected setting: a 422 status and code
// carried as an APIError payload with a zero duration, shaped like a failure reported by the API.
lirato::Error invalidConfiguration() {
  const APIError api{422, "invalid_websocket_configuration", std::chrono::seconds(0)};
  return lirato::Error::withPayload(format("engine API: HTTP %d (%s)", api.Status, api.Code), api);
}

// One decoded incoming message; channel stays empty when absent or null, and data stays null when
// absent.
struct Frame {
  std::string event;
  std::string channel;
  nlohmann::json data;
};

// Requires an object with a string event. A channel that is present and not null must be a string.
// data is copied in any type, so a string holding JSON is left for dataObject to unwrap.
lirato::Result<Frame> parseFrame(std::string_view text) {
  auto j = parseJSON(text);
  if (!j) return fail(lirato::Error("mensaje WebSocket inválido", j.error()));
  if (!j->is_object()) return fail(lirato::Error("mensaje WebSocket inválido: se esperaba un objeto"));
  Frame f;
  auto event = j->find("event");
  if (event == j->end() || !event->is_string())
    return fail(lirato::Error("mensaje WebSocket inválido: falta \"event\""));
  f.event = event->get<std::string>();
  if (auto channel = j->find("channel"); channel != j->end() && !channel->is_null()) {
    if (!channel->is_string()) return fail(lirato::Error("mensaje WebSocket inválido: \"channel\" no es texto"));
    f.channel = channel->get<std::string>();
  }
  if (auto data = j->find("data"); data != j->end()) f.data = *data;
  return f;
}

// Serializes an outgoing message with only event and data and no channel; used for the subscribe,
// ping and pong messages.
std::string frameText(std::string_view event, const Json& data) {
  Json j = Json::object();
  j["event"] = std::string(event);
  j["data"] = data;
  return dumpJSON(j);
}

// One connection on a private io_context that only the calling thread runs: every wait has a
// deadline (the library's own time limits only cover asynchronous operations), a cancelled
// context closes the socket from the io thread, and reader, pinger and writes never overlap
// because they all run on that one thread (the write queue is the write lock).
template <typename WS>
class Connection {
 public:
  // True for the TLS stream, because the plain stream's next layer is tcp_stream itself; it picks
  // the TLS handshake branch in dial() at compile time.
  static constexpr bool kTLS = !std::is_same_v<typename WS::next_layer_type, beast::tcp_stream>;

  // Holds references only, so every argument must outlive the object; subscribe keeps the stream
  // and io_context on its stack for the whole of run().
  Connection(asio::io_context& ioc, WS& ws, const Context& ctx, Client& client, const WebSocketConfig& cfg,
             const WakeFn& wake, const WatchTuning& tuning)
      : ioc_(ioc),
        ws_(ws),
        ctx_(ctx),
        client_(client),
        cfg_(cfg),
        wake_(wake),
        tuning_(tuning),
        deadline_(ioc),
        readTimer_(ioc),
        writeTimer_(ioc),
        pingTimer_(ioc) {}

  // Runs the three stages in order, each only if the previous one returned no error. It then stops
  // and drains so that every handler has completed before the timers and stream are destroyed. A
  // finished context wins over any other failure, so the caller sees the cancellation rather than
  // the socket error it caused.
  lirato::Error run(const std::string& host, const std::string& port, const std::string& target) {
    // The closer: the end of the context reaches the io thread as a close of the socket.
    std::stop_callback closer(ctx_.token(), [this] { asio::post(ioc_, [this] { stop(ctx_.err()); }); });
    lirato::Error err = dial(host, port, target);
    if (!err) err = established();
    if (!err) err = subscribed();
    stop(err);
    drain();
    return ctx_.done() ? ctx_.err() : failure_;
  }

 private:
  // The TCP socket under the optional TLS layer; closing it completes every pending operation on
  // the stream as aborted.
  auto& socket() { return beast::get_lowest_layer(ws_).socket(); }

  // Runs the io_context until every handler of the current step has finished.
  void drain() {
    // restart is needed because run() has returned once out of work, and a stopped io_context
    // would otherwise return at once.
    ioc_.restart();
    ioc_.run();
  }

  // The first failure ends the connection: every pending operation completes as aborted.
  void stop(const lirato::Error& err) {
    // Only the first error is kept in failure_; later calls from aborted handlers change nothing.
    if (stopped_) return;
    stopped_ = true;
    failure_ = err;
    beast::error_code ignored;
    deadline_.cancel();
    readTimer_.cancel();
    writeTimer_.cancel();
    pingTimer_.cancel();
    // resolver_ points at dial's local resolver only while dial runs and is null at all other
    // times.
    if (resolver_) resolver_->cancel();
    socket().close(ignored);
  }

  // Resolve, connect, TLS handshake when kTLS, then the WebSocket upgrade, chained as handlers
  // under one deadline of tuning.handshake. The deadline is cancelled only after the upgrade
  // succeeds; any failing step, or the deadline firing, stops the connection.
  lirato::Error dial(const std::string& host, const std::string& port, const std::string& target) {
    if (ctx_.done()) return ctx_.err();
    bool failed = false;
    // Stops with a generic error; because stop keeps the first error, a context stop that ran
    // earlier is the one reported.
    const auto unavailable = [&] {
      failed = true;
      stop(lirato::Error("WebSocket no disponible"));
    };
    deadline_.expires_after(tuning_.handshake);
    // Runs with no error only when the deadline elapses; cancellation by stop or by a finished
    // upgrade passes operation_aborted.
    deadline_.async_wait([&](beast::error_code ec) {
      if (!ec) unavailable();
    });
    // Its handlers, which use it by reference, have all run by the time drain() returns below.
    tcp::resolver resolver(ioc_);
    resolver_ = &resolver;
    // Host header value: an IPv6 literal ::1 with port 80 becomes [::1]:80, while example.org with
    // port 443 stays example.org:443.
    const std::string hostHeader = (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + port;
    resolver.async_resolve(host, port, [&](beast::error_code ec, tcp::resolver::results_type results) {
      if (ec || stopped_) return unavailable();
      beast::get_lowest_layer(ws_).async_connect(results, [&](beast::error_code ec2, const tcp::endpoint&) {
        if (ec2 || stopped_) return unavailable();
        const auto upgrade = [&] {
          ws_.async_handshake(hostHeader, target, [&](beast::error_code ec4) {
            if (ec4 || stopped_) return unavailable();
            deadline_.cancel();
          });
        };
        if constexpr (kTLS) {
          // The server's name goes out for virtual hosting and is checked against its certificate.
          if (!SSL_set_tlsext_host_name(ws_.next_layer().native_handle(), host.c_str())) return unavailable();
          ws_.next_layer().set_verify_callback(ssl::host_name_verification(host));
          // upgrade is copied into this handler because the lambda lives in the connect handler's
          // frame, which returns before the TLS handshake completes.
          ws_.next_layer().async_handshake(ssl::stream_base::client, [&, upgrade](beast::error_code ec3) {
            if (ec3 || stopped_) return unavailable();
            upgrade();
          });
        } else {
          upgrade();
        }
      });
    });
    drain();
    resolver_ = nullptr;
    // A stop that recorded an empty error still reports the connection as unavailable, so dial
    // never returns success after a stop.
    if (failed || stopped_) return failure_ ? failure_ : lirato::Error("WebSocket no disponible");
    return {};
  }

  // Reads one message within `limit`; the text ends up in `text_`.
  lirato::Error readOne(milliseconds limit) {
    // done keeps a timer already queued with success from failing a read that has completed.
    bool done = false;
    lirato::Error err;
    readTimer_.expires_after(limit);
    readTimer_.async_wait([&](beast::error_code ec) {
      if (!ec && !done) {
        err = lirato::Error("lectura WebSocket: tiempo de espera agotado");
        stop(err);
      }
    });
    // The buffer is reused for every read, so it is cleared before each one.
    buffer_.clear();
    ws_.async_read(buffer_, [&](beast::error_code ec, std::size_t) {
      done = true;
      readTimer_.cancel();
      if (stopped_) return;
      if (ec) {
        err = lirato::Error(format("lectura WebSocket: %s", ec.message()));
        stop(err);
      }
    });
    drain();
    // After a stop, the first recorded error wins, which may be the context's own.
    if (stopped_) return failure_ ? failure_ : err;
    return err;
  }

  // Waits up to tuning.firstRead for the first message and requires the connection-established
  // event with a non-empty socket_id. It derives the ping and read deadlines from the announced
  // activity timeout, then obtains the channel signature and prepares the subscribe message;
  // nothing is sent here.
  lirato::Error established() {
    ws_.read_message_max(kMaxMessageBytes);
    if (lirato::Error err = readOne(tuning_.firstRead)) return err;
    auto frame = parseFrame(beast::buffers_to_string(buffer_.data()));
    if (!frame) return frame.error();
    if (frame->event != "pusher:connection_established") return lirato::Error("handshake Reverb inválido");
    ConnectionEstablished est;
    // dataObject accepts data as an object or as a JSON string holding one, and fills est through
    // fromJSON.
    if (dataObject(frame->data, est) || est.SocketID.empty()) return lirato::Error("socket_id ausente");
    activity_ = activity(est.ActivityTimeout, tuning_);

    // The signature comes over the API client, outside the io thread's loop; the context
    // ends that request too.
    auto auth = client_.authorizeChannel(ctx_, est.SocketID, cfg_.Channel);
    if (!auth) return auth.error();
    // Checked after the blocking request because the context may have ended while it ran; the stop
    // posted by run() is still queued.
    if (ctx_.done()) return ctx_.err();
    Json data = Json::object();
    data["auth"] = *auth;
    data["channel"] = cfg_.Channel;
    subscribeText_ = frameText("pusher:subscribe", data);
    return {};
  }

  // Queues the subscribe message and starts the ping timer and the read loop. It then runs until
  // no handler is left, which happens only after a stop cancels the timers and closes the socket,
  // so it returns the error that ended the connection.
  lirato::Error subscribed() {
    ioc_.restart();
    // stop may already have run during an earlier drain; in that case nothing is started.
    if (stopped_) return failure_;
    send(subscribeText_);
    armPinger();
    readNext();
    ioc_.run();
    return failure_;
  }

  // Starts a write only when idle; a write in flight takes the next message on completion, so at
  // most one async_write is outstanding.
  void send(std::string text) {
    if (stopped_) return;
    outbox_.push_back(std::move(text));
    if (!writing_) writeNext();
  }

  void writeNext() {
    writing_ = true;
    // seq ties the timer handler to this write; a handler from an earlier write that fires late
    // finds writeSeq_ moved on and does nothing.
    const std::uint64_t seq = ++writeSeq_;
    writeTimer_.expires_after(tuning_.write);
    writeTimer_.async_wait([this, seq](beast::error_code ec) {
      if (!ec && writing_ && seq == writeSeq_) stop(lirato::Error("escritura WebSocket: tiempo de espera agotado"));
    });
    ws_.text(true);
    // The buffer refers to the deque's front, which stays in place until this handler pops it;
    // push_back on a deque keeps references to existing elements valid.
    ws_.async_write(asio::buffer(outbox_.front()), [this](beast::error_code ec, std::size_t) {
      writing_ = false;
      writeTimer_.cancel();
      if (stopped_) return;
      if (ec) return stop(lirato::Error(format("escritura WebSocket: %s", ec.message())));
      outbox_.pop_front();
      if (!outbox_.empty()) writeNext();
    });
  }

  void armPinger() {
    // Pings every half of the activity timeout and reschedules after each send; a stop cancels the
    // timer and ends the chain.
    pingTimer_.expires_after(activity_.pingEvery);
    pingTimer_.async_wait([this](beast::error_code ec) {
      if (ec || stopped_) return;
      send(frameText("pusher:ping", Json::object()));
      armPinger();
    });
  }

  void readNext() {
    // Each read takes a new seq and its completion bumps it again, so a deadline already queued
    // when the read finished sees a mismatch and does nothing.
    const std::uint64_t seq = ++readSeq_;
    // The deadline is the activity timeout plus readSlack; any incoming message, server pings
    // included, restarts it through the next readNext.
    readTimer_.expires_after(activity_.readDeadline);
    readTimer_.async_wait([this, seq](beast::error_code ec) {
      if (!ec && seq == readSeq_ && !stopped_) stop(lirato::Error("lectura WebSocket: tiempo de espera agotado"));
    });
    buffer_.clear();
    ws_.async_read(buffer_, [this](beast::error_code ec, std::size_t) {
      ++readSeq_;  // the deadline of this read no longer applies
      readTimer_.cancel();
      if (stopped_) return;
      if (ec) return stop(lirato::Error(format("lectura WebSocket: %s", ec.message())));
      if (lirato::Error err = handle(beast::buffers_to_string(buffer_.data()))) return stop(err);
      readNext();
    });
  }

  // Answers pings with a pong and turns either error event into a failure that ends the
  // connection. It wakes the caller on a change event or a subscription confirmation, but only for
  // the configured channel, so a confirmation on another channel is ignored, as is any other
  // event.
  lirato::Error handle(std::string_view text) {
    auto frame = parseFrame(text);
    if (!frame) return frame.error();
    const std::string& event = frame->event;
    if (event == "pusher:ping") {
      send(frameText("pusher:pong", Json::object()));
    } else if (event == "pusher:error" || event == "pusher:subscription_error") {
      return lirato::Error("Reverb rechazó la suscripción");
    } else if ((event == "engine.changed" || event == "pusher_internal:subscription_succeeded") &&
               frame->channel == cfg_.Channel) {
      wake_();
    }
    return {};
  }

  asio::io_context& ioc_;
  WS& ws_;
  const Context& ctx_;
  Client& client_;
  const WebSocketConfig& cfg_;
  const WakeFn& wake_;
  const WatchTuning& tuning_;

  // Everything below is touched on the io thread only.
  asio::steady_timer deadline_, readTimer_, writeTimer_, pingTimer_;
  tcp::resolver* resolver_ = nullptr;
  beast::flat_buffer buffer_;
  // Set by established() from the announced timeout; zero until then.
  Activity activity_{};
  std::string subscribeText_;
  std::deque<std::string> outbox_;  // the front one is being written
  bool writing_ = false;
  // Generation counters that tell stale timer handlers from current ones.
  std::uint64_t writeSeq_ = 0, readSeq_ = 0;
  // Once true, no new work starts and every handler returns early.
  bool stopped_ = false;
  lirato::Error failure_;
};

// Uniform values in [0,1) from one seeded engine that all copies of the returned function share;
// passed to delay() by watch.
std::function<double()> jitter() {
  auto engine = std::make_shared<std::mt19937_64>(std::random_device{}());
  return [engine] { return std::uniform_real_distribution<double>(0.0, 1.0)(*engine); };
}

}  // namespace

// Clamps the announced seconds to [0, kMaxActivitySeconds], raises the result to
// tuning.minActivity, then pings at half of it and allows a read gap of the timeout plus
// readSlack. With the defaults, 120 gives 60 s and 135 s; 10 or a negative value hits the 30 s
// floor and gives 15 s and 45 s.
Activity activity(std::int64_t announcedSeconds, const WatchTuning& tuning) {
  const auto announced = milliseconds(std::clamp<std::int64_t>(announcedSeconds, 0, kMaxActivitySeconds) * 1000);
  const milliseconds timeout = std::max(announced, tuning.minActivity);
  return Activity{timeout / 2, timeout + tuning.readSlack};
}

// A missing or null member keeps its zero value, so an absent socket_id is caught later by
// established(). An unsigned activity_timeout above INT64_MAX is capped there, and floats are
// rejected.
lirato::Error fromJSON(const nlohmann::json& j, ConnectionEstablished& out) {
  if (!j.is_object()) return lirato::Error("datos de conexión inválidos: se esperaba un objeto");
  out = {};
  if (auto id = j.find("socket_id"); id != j.end() && !id->is_null()) {
    if (!id->is_string()) return lirato::Error("datos de conexión inválidos: \"socket_id\" no es texto");
    out.SocketID = id->get<std::string>();
  }
  if (auto t = j.find("activity_timeout"); t != j.end() && !t->is_null()) {
    if (t->is_number_unsigned()) {
      out.ActivityTimeout = static_cast<std::int64_t>(std::min<std::uint64_t>(t->get<std::uint64_t>(), INT64_MAX));
    } else if (t->is_number_integer()) {
      out.ActivityTimeout = t->get<std::int64_t>();
    } else {
      return lirato::Error("datos de conexión inválidos: \"activity_timeout\" no es un entero");
    }
  }
  return {};
}

// A string is parsed again as JSON text; a string holding anything but an object, such as "5",
// fails the object check.
lirato::Error dataObject(const nlohmann::json& raw, nlohmann::json& target) {
  if (raw.is_string()) {
    auto inner = parseJSON(raw.get<std::string>());
    if (!inner) return lirato::Error("datos del mensaje inválidos", inner.error());
    target = std::move(*inner);
  } else {
    target = raw;
  }
  if (!target.is_object()) return lirato::Error("datos del mensaje inválidos: se esperaba un objeto");
  return {};
}

lirato::Error checkWebSocket(const WebSocketConfig& ws) {
  auto url = transport::parseURL(ws.URL);
  if (!url || url->host.empty() || url->hasUser || ws.Key.empty() || ws.Channel.empty()) return invalidConfiguration();
  if (!(url->scheme == "wss" || (url->scheme == "ws" && loopbackHost(url->host)))) return invalidConfiguration();
  return {};
}

lirato::Error subscribe(const Context& ctx, Client& client, const WebSocketConfig& ws, const WakeFn& wake,
                        const WatchTuning& tuning) {
  if (lirato::Error err = checkWebSocket(ws)) return err;
  // Parsed again after the check has shown that it parses, so url is dereferenced without a test.
  auto url = transport::parseURL(ws.URL);
  const bool tls = url->scheme == "wss";
  // When the URL names no port, the default port follows the scheme.
  const std::string port = url->port.empty() ? (tls ? "443" : "80") : url->port;
  // The key is one path segment whatever it holds; the query is the protocol's own.
  const std::string target = "/app/" + transport::escapePathSegment(ws.Key) + "?" + std::string(kQuery);

  // Concurrency hint of one: only this thread runs the context.
  asio::io_context ioc(1);
  if (tls) {
    // The TLS context is declared before the stream and the Connection, so it is destroyed after
    // both.
    ssl::context tlsCtx(ssl::context::tls_client);
    beast::error_code ec;
    tlsCtx.set_default_verify_paths(ec);  // no system roots: the extra ones alone
    transport::addSystemRoots(tlsCtx.native_handle());
    client.transportClient()->addExtraRoots(tlsCtx.native_handle());
    // Refuses any protocol older than TLS 1.2.
    SSL_CTX_set_min_proto_version(tlsCtx.native_handle(), TLS1_2_VERSION);
    // Peer verification is on; the host-name check is added for each connection in dial().
    tlsCtx.set_verify_mode(ssl::verify_peer);
    websocket::stream<beast::ssl_stream<beast::tcp_stream>> stream(ioc, tlsCtx);
    Connection<decltype(stream)> conn(ioc, stream, ctx, client, ws, wake, tuning);
    return conn.run(url->host, port, target);
  }
  websocket::stream<beast::tcp_stream> stream(ioc);
  Connection<decltype(stream)> conn(ioc, stream, ctx, client, ws, wake, tuning);
  return conn.run(url->host, port, target);
}

void watch(const Context& ctx, Client& client, const WebSocketConfig& ws, const WakeFn& wake, const FatalFn& fatal,
           const WatchTuning& tuning) {
  const auto uniform = jitter();
  // attempt counts reconnections since the last long-lived connection. The loop ends when the
  // context ends, on a terminal error, or when wait() returns false.
  for (int attempt = 0; !ctx.done();) {
    const auto started = Clock::now();
    lirato::Error err = subscribe(ctx, client, ws, wake, tuning);
    // A context end makes subscribe return its error, which is not reported as a failure.
    if (ctx.done()) return;
    if (terminal(err)) {
      fatal(err);
      return;
    }
    // A connection that stayed up longer than tuning.longLived restarts the back-off: after 40 s
    // up with the 30 s default, the next pause uses attempt 0.
    if (Clock::now() - started > tuning.longLived) attempt = 0;
    // A backoff supplied in the tuning replaces delay() and the jitter.
    const milliseconds pause = tuning.backoff ? tuning.backoff(attempt, err) : delay(attempt, err, uniform);
    if (!wait(ctx, pause)) return;
    ++attempt;
  }
}

}  // namespace lirato::control
