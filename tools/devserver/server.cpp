#include "server.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <deque>
#include <functional>
#include <optional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "base/format.hpp"
#include "base/log.hpp"

namespace lirato::devserver {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

constexpr std::uint64_t kMaxRequestBody = 16 * 1024 * 1024;
constexpr std::uint64_t kMaxWebSocketMessage = 64 * 1024;

// Live connections. Each runs on a thread of its own with blocking I/O (simple, and a held
// download or an injected delay stalls only its own connection). Threads are joined, not
// detached: finished ones when the next connection arrives, the rest at the stop, so that
// nothing (OpenSSL's per-thread state included) outlives serve().
class Connections {
 public:
  template <typename Body>
  void spawn(Body body) {
    std::lock_guard lock(mu_);
    reapLocked();
    auto worker = workers_.emplace(workers_.end());
    worker->thread = std::thread([this, worker, body = std::move(body)]() mutable {
      body();
      std::lock_guard done(mu_);
      worker->done = true;
      cv_.notify_all();
    });
  }
  // Returns false when stopping: the caller drops the connection at once.
  bool enter(std::uint64_t id, tcp::socket* socket) {
    std::lock_guard lock(mu_);
    if (closing_) return false;
    sockets_.emplace(id, Entry{socket, true});  // idle through the TLS handshake too
    return true;
  }
  void leave(std::uint64_t id) {
    std::lock_guard lock(mu_);
    sockets_.erase(id);
  }
  // A connection is idle while it waits for the next request. Returns false when stopping:
  // a connection that just finished a reply ends instead of waiting for another.
  bool setIdle(std::uint64_t id, bool idle) {
    std::lock_guard lock(mu_);
    sockets_.at(id).idle = idle;
    return !closing_;
  }
  // Idle connections are shut down at once (which unblocks their read); busy ones finish the
  // reply they are making (the simulator releases any that wait) and end after it.
  void closeAll() {
    std::lock_guard lock(mu_);
    closing_ = true;
    shutDownLocked(true);
  }
  // Waits for every connection thread. A client that stops reading in the middle of a reply
  // would keep its thread forever, so after a grace period the busy ones are shut down too.
  void joinAll() {
    std::unique_lock lock(mu_);
    auto allDone = [&] { return std::all_of(workers_.begin(), workers_.end(), [](const Worker& w) { return w.done; }); };
    if (!cv_.wait_for(lock, std::chrono::seconds(5), allDone)) {
      shutDownLocked(false);
      cv_.wait(lock, allDone);
    }
    reapLocked();
  }
  std::uint64_t nextId() { return next_.fetch_add(1); }

 private:
  struct Entry {
    tcp::socket* socket;
    bool idle;
  };
  struct Worker {
    std::thread thread;
    bool done = false;
  };

  void shutDownLocked(bool idleOnly) {
    for (auto& [id, entry] : sockets_) {
      if (idleOnly && !entry.idle) continue;
      beast::error_code ec;
      entry.socket->shutdown(tcp::socket::shutdown_both, ec);
    }
  }
  void reapLocked() {
    for (auto it = workers_.begin(); it != workers_.end();) {
      if (!it->done) {
        ++it;
        continue;
      }
      it->thread.join();  // the thread has left its body; this only waits for its exit
      it = workers_.erase(it);
    }
  }

  std::mutex mu_;  // guards sockets_, workers_ (their done flags), closing_
  std::condition_variable cv_;
  std::map<std::uint64_t, Entry> sockets_;
  std::list<Worker> workers_;
  bool closing_ = false;
  std::atomic<std::uint64_t> next_{1};
};

// Whether the client has stopped waiting for its reply. An HTTP/1.1 client sends nothing more
// before it has the reply (no pipelining), so anything readable on the socket, its end of the
// stream, a TLS alert or an error, means it went away; nothing readable means it still waits.
bool clientGone(tcp::socket& socket) {
  beast::error_code ec, ignored;
  const bool blocking = !socket.non_blocking();
  socket.non_blocking(true, ignored);
  char byte = 0;
  socket.receive(asio::buffer(&byte, 1), tcp::socket::message_peek, ec);
  if (blocking) socket.non_blocking(false, ignored);
  return ec != asio::error::would_block && ec != asio::error::try_again;
}

HttpRequest requestOf(const http::request<http::string_body>& msg) {
  HttpRequest req;
  req.method = std::string(msg.method_string());
  req.target = std::string(msg.target());
  for (const auto& field : msg) req.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  return req;
}

// A WebSocket connection (the change notifications). Unlike HTTP it must send at any time
// (announcements come from admin threads), so it runs asynchronously on the connection's own
// io_context, on this thread alone: the simulator only queues messages and drops through
// posts, and the queue below keeps one write in flight at a time.
template <class Stream>
void serveWebSocket(Stream& stream, asio::io_context& ioc, http::request<http::string_body> msg, Simulator& sim,
                    Connections& conns, std::uint64_t id) {
  websocket::stream<Stream&> ws(stream);
  ws.read_message_max(kMaxWebSocketMessage);
  beast::error_code ec;
  ws.accept(msg, ec);
  if (ec) return;
  ws.text(true);
  // Idle from here on: a stop shuts the socket down, which ends the pending read.
  if (!conns.setIdle(id, true)) return;

  std::deque<std::string> outbox;  // the front one is being written
  bool closed = false;
  std::function<void()> writeNext;
  // A shutdown, not a close: it ends the pending read and writes just the same, and the socket
  // stays valid for a stop that shuts it down from another thread until the connection leaves.
  auto shut = [&] {
    closed = true;
    beast::error_code ignored;
    beast::get_lowest_layer(stream).shutdown(tcp::socket::shutdown_both, ignored);
  };
  writeNext = [&] {
    ws.async_write(asio::buffer(outbox.front()), [&](beast::error_code wec, std::size_t) {
      if (wec) return shut();
      outbox.pop_front();
      if (!outbox.empty() && !closed) writeNext();
    });
  };
  Simulator::WsPeer peer;
  peer.send = [&](std::string text) {
    asio::post(ioc, [&, text = std::move(text)]() mutable {
      if (closed) return;
      outbox.push_back(std::move(text));
      if (outbox.size() == 1) writeNext();
    });
  };
  peer.drop = [&] {
    asio::post(ioc, [&] {
      if (!closed) shut();
    });
  };
  const std::uint64_t peerId = sim.wsOpen(requestOf(msg), peer);

  beast::flat_buffer buffer;
  std::function<void()> readNext = [&] {
    ws.async_read(buffer, [&](beast::error_code rec, std::size_t) {
      if (rec) {
        if (!closed) shut();
        return;
      }
      sim.wsMessage(peerId, beast::buffers_to_string(buffer.data()));
      buffer.consume(buffer.size());
      if (!closed) readNext();
    });
  };
  readNext();
  ioc.run();
  // Unregistered before the locals the peer's functions refer to go away; anything it posted
  // after the run ended is destroyed unrun with the io_context.
  sim.wsClose(peerId);
}

template <class Stream>
void serveHttp(Stream& stream, asio::io_context& ioc, Simulator& sim, Connections& conns, std::uint64_t id, bool admin) {
  beast::flat_buffer buffer;
  for (;;) {
    if (!conns.setIdle(id, true)) return;
    http::request_parser<http::string_body> parser;
    parser.body_limit(kMaxRequestBody);
    beast::error_code ec;
    http::read_header(stream, buffer, parser, ec);
    if (ec) return;  // closed, reset, shut down or not HTTP: nothing worth answering
    // Clients such as libcurl hold back a larger body until they see "100 Continue" (or
    // until their own time-out of about a second, which would slow every big heartbeat).
    if (beast::iequals(parser.get()[http::field::expect], "100-continue")) {
      http::response<http::empty_body> goOn(http::status::continue_, parser.get().version());
      http::write(stream, goOn, ec);
      if (ec) return;
    }
    http::read(stream, buffer, parser, ec);
    if (ec) return;
    if (!conns.setIdle(id, false)) return;
    auto& msg = parser.get();

    HttpRequest req = requestOf(msg);
    req.clientGone = [&stream] { return clientGone(beast::get_lowest_layer(stream)); };
    HttpResponse res;
    std::optional<HttpResponse> refusal;
    if (!admin && websocket::is_upgrade(msg)) {
      if (!(refusal = sim.wsAccept(req))) return serveWebSocket(stream, ioc, parser.release(), sim, conns, id);
    }
    req.body = std::move(msg.body());
    try {
      res = refusal ? std::move(*refusal) : admin ? sim.handleAdmin(req) : sim.handleApi(req);
    } catch (const std::exception& e) {
      // A fault of ours must cost one request, not the whole server.
      log::printf("%s %s: internal error: %s", req.method, req.target.substr(0, req.target.find('?')), e.what());
      res.status = 500;
      res.body = std::make_shared<const std::string>("{\"error\":{\"code\":\"internal_error\"}}\n");
    }

    http::response<http::span_body<const char>> out;
    out.version(msg.version());
    out.result(static_cast<unsigned>(res.status));
    out.set(http::field::server, "lirato-devserver");
    out.set(http::field::content_type, res.contentType);
    for (const auto& [name, value] : res.headers) out.set(name, value);
    if (res.body) out.body() = http::span_body<const char>::value_type(res.body->data(), res.body->size());
    out.keep_alive(msg.keep_alive() && !res.close);
    out.prepare_payload();
    http::write(stream, out, ec);
    if (ec || !out.keep_alive()) return;
  }
}

void runConnection(tcp::socket socket, asio::io_context& ioc, Simulator& sim, Connections& conns, ssl::context* tls) {
  const std::uint64_t id = conns.nextId();
  if (tls) {
    ssl::stream<tcp::socket> stream(std::move(socket), *tls);
    if (!conns.enter(id, &stream.next_layer())) return;
    sim.noteTlsAttempt();
    beast::error_code ec;
    stream.handshake(ssl::stream_base::server, ec);
    if (!ec) {
      sim.noteTlsConnection();
      serveHttp(stream, ioc, sim, conns, id, false);
    } else if (ec != asio::error::operation_aborted) {
      sim.noteTlsFailure(ec.message());
    }
    // No TLS close_notify exchange: it would wait for the peer's, and a client that simply
    // goes away must not keep this thread. Every reply is length-delimited, so nothing is lost.
    stream.next_layer().shutdown(tcp::socket::shutdown_both, ec);
    conns.leave(id);
  } else {
    if (!conns.enter(id, &socket)) return;
    serveHttp(socket, ioc, sim, conns, id, true);
    beast::error_code ec;
    socket.shutdown(tcp::socket::shutdown_both, ec);
    conns.leave(id);
  }
}

class Listener {
 public:
  Listener(asio::io_context& ioc, Simulator& sim, Connections& conns, ssl::context* tls)
      : acceptor_(ioc), sim_(sim), conns_(conns), tls_(tls) {}

  Error open(const tcp::endpoint& ep) {
    beast::error_code ec;
    acceptor_.open(ep.protocol(), ec);
    if (!ec) acceptor_.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) acceptor_.bind(ep, ec);
    if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return Error(format("cannot listen on %s:%d: %s", ep.address().to_string(), ep.port(), ec.message()));
    return {};
  }
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

  void accept() {
    // Each connection gets an io_context of its own, run only by its thread (HTTP uses
    // blocking calls and never runs it; a WebSocket runs it for its asynchronous writes).
    auto ioc = std::make_shared<asio::io_context>(1);
    acceptor_.async_accept(*ioc, [this, ioc](beast::error_code ec, tcp::socket socket) {
      if (ec == asio::error::operation_aborted || !acceptor_.is_open()) return;
      if (!ec) {
        auto owned = std::make_shared<tcp::socket>(std::move(socket));
        conns_.spawn([owned, ioc, this]() mutable {
          runConnection(std::move(*owned), *ioc, sim_, conns_, tls_);
          owned.reset();
          ioc.reset();
        });
      }
      accept();
    });
  }
  void close() {
    beast::error_code ec;
    acceptor_.close(ec);
  }

 private:
  tcp::acceptor acceptor_;
  Simulator& sim_;
  Connections& conns_;
  ssl::context* tls_;
};

Result<tcp::endpoint> endpointOf(const Endpoint& e) {
  const std::string host = e.host == "localhost" ? "127.0.0.1" : e.host;
  beast::error_code ec;
  auto addr = asio::ip::make_address(host, ec);
  if (ec) return fail(Error(format("%q is not an IP address", e.host)));
  return tcp::endpoint(addr, e.port);
}

}  // namespace

Error serve(Simulator& sim, const ServeOptions& opts, const std::function<void(std::uint16_t, std::uint16_t)>& onReady) {
  auto apiEp = endpointOf(opts.api);
  if (!apiEp) return apiEp.error();
  auto adminEp = endpointOf(opts.admin);
  if (!adminEp) return adminEp.error();
  // The admin API has no authentication of its own: it must never be reachable from outside.
  if (!adminEp->address().is_loopback()) return Error(format("the admin API listens on loopback only, not %q", opts.admin.host));

  ssl::context tls(ssl::context::tls_server);
  tls.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                  ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1 | ssl::context::single_dh_use);
  beast::error_code ec;
  tls.use_certificate_chain(asio::buffer(opts.certPem), ec);
  if (!ec) tls.use_private_key(asio::buffer(opts.keyPem), ssl::context::pem, ec);
  if (ec) return Error(format("cannot load the server certificate: %s", ec.message()));

  asio::io_context ioc;
  Connections conns;
  Listener api(ioc, sim, conns, &tls);
  Listener admin(ioc, sim, conns, nullptr);
  if (Error e = api.open(*apiEp)) return e;
  if (Error e = admin.open(*adminEp)) return e;

  asio::signal_set signals(ioc, SIGINT, SIGTERM);
  signals.async_wait([&](beast::error_code, int sig) {
    log::printf("signal %d: stopping", sig);
    api.close();
    admin.close();
    sim.stop();
    conns.closeAll();
  });
  api.accept();
  admin.accept();
  onReady(api.port(), admin.port());
  ioc.run();  // returns once the listeners are closed and the signal handled
  conns.joinAll();
  return {};
}

}  // namespace lirato::devserver
