/*
 * Tests the HTTPS client against a local test server whose replies are scripted per path. The
 * tests cover connection reuse, trust in extra roots, unfollowed redirects, the body cap and
 * unusual framing, whole-exchange and idle time limits, cancellation, streaming callbacks,
 * concurrent use and URL parsing and escaping. Each test scripts replies, sends through a client
 * that trusts the server's CA, then checks the result and what the server recorded. Failures are
 * classified by the TransportError kind found in the error.
 */
#include "transport/http.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "support/https_test_server.hpp"

namespace lirato::transport {
namespace {

using testing::HttpsTestServer;
using testing::Reply;
using namespace std::chrono_literals;

// The server's CA is trusted through extraRootsPEM. `timeout` limits the whole exchange, as
// WholeExchangeTimeLimit checks.
std::shared_ptr<Client> trusting(const HttpsTestServer& server, std::chrono::milliseconds timeout = 10s) {
  Options opts;
  opts.extraRootsPEM = server.caPEM();
  opts.timeout = timeout;
  auto client = Client::create(opts);
  EXPECT_TRUE(client.has_value());
  return *client;
}

// When the error holds no TransportError, the expectation fails and Other is returned, so the
// caller's own comparison still runs.
TransportError::Kind kindOf(const Error& err) {
  const auto* te = errors::find<TransportError>(err);
  EXPECT_NE(te, nullptr) << err.text();
  return te ? te->kind : TransportError::Kind::Other;
}

TEST(HttpClient, SendsRequestAndReusesOneConnection) {
  HttpsTestServer server;
  // One reply scripted under "/echo" answers all five requests to /echo/0 through /echo/4.
  server.script("/echo", {Reply::json(201, R"({"ok":true})").header("Retry-After", "7")});
  auto client = trusting(server);
  Context ctx;
  for (int i = 0; i < 5; ++i) {
    Request req;
    req.method = i % 2 ? "PUT" : "POST";
    req.url = server.url() + "/echo/" + std::to_string(i);
    req.headers = {{"Authorization", "Bearer t"}, {"Content-Type", "application/json"}};
    req.body = "{\"n\":" + std::to_string(i) + "}\n";
    auto r = client->send(ctx, req, 1024);
    ASSERT_TRUE(r.has_value()) << r.error().text();
    EXPECT_EQ(r->head.status, 201);
    EXPECT_EQ(r->body, R"({"ok":true})");
    EXPECT_FALSE(r->truncated);
    // The lowercase lookup checks that header names compare case-insensitively.
    EXPECT_EQ(r->head.header("retry-after"), "7");
  }
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen[1].method, "PUT");
  EXPECT_EQ(seen[1].path, "/echo/1");
  EXPECT_EQ(seen[1].body, "{\"n\":1}\n");
  EXPECT_EQ(seen[1].header("Authorization"), "Bearer t");
  // The client must send the body directly, without an Expect header.
  EXPECT_FALSE(seen[1].header("Expect").has_value());
  // Both sides count one connection, which proves the five exchanges were kept on a single
  // connection.
  EXPECT_EQ(server.connectionsAccepted(), 1u);
  EXPECT_EQ(client->connectionsOpened(), 1u);
}

TEST(HttpClient, TrustNeedsTheExtraRoots) {
  HttpsTestServer server;
  server.script("/", {Reply::json(200, "{}")});
  auto plain = Client::create(Options{});
  ASSERT_TRUE(plain.has_value());
  Context ctx;
  // Default options do not trust the test server's CA, so the handshake fails as TLS.
  auto r = (*plain)->send(ctx, Request{"GET", server.url() + "/", {}, "", {}, {}}, 1024);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(kindOf(r.error()), TransportError::Kind::TLS);

  Options bad;
  bad.extraRootsPEM = "not a certificate";
  EXPECT_FALSE(Client::create(bad).has_value());
}

TEST(HttpClient, RedirectIsReturnedNotFollowed) {
  HttpsTestServer server;
  server.script("/old", {Reply::redirect(301, "/new")});
  server.script("/new", {Reply::json(200, "{}")});
  auto client = trusting(server);
  Context ctx;
  auto r = client->send(ctx, Request{"GET", server.url() + "/old", {}, "", {}, {}}, 1024);
  ASSERT_TRUE(r.has_value()) << r.error().text();
  EXPECT_EQ(r->head.status, 301);
  EXPECT_EQ(r->head.header("Location"), "/new");
  // Only /old reached the server, so the client did not follow the 301.
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST(HttpClient, BodyCapAndOddFraming) {
  // Cap of 65536 bytes: a body of exactly that size is complete, and one byte more is cut to the
  // cap and flagged as truncated.
  constexpr std::size_t kCap = 64 * 1024;
  const std::string exact(kCap, 'a');
  const std::string over(kCap + 1, 'b');
  struct Case {
    const char* name;
    Reply reply;
    bool ok;
    std::size_t bodySize;
    bool truncated;
    TransportError::Kind kind;
  };
  // Takes the Reply by value, edits the copy and returns it, so each case gets its own variant of
  // a base reply.
  auto with = [](Reply r, auto edit) {
    edit(r);
    return r;
  };
  using K = TransportError::Kind;
  const Case cases[] = {
      {"exactly the cap", Reply::json(200, exact), true, kCap, false, K::Other},
      {"one byte over", Reply::json(200, over), true, kCap, true, K::Other},
      {"chunked over",
       with(Reply::json(200, over), [](Reply& r) { r.framing = Reply::Framing::Chunked, r.pieceSize = 1000; }), true,
       kCap, true, K::Other},
      {"chunked within", with(Reply::json(200, "hello"), [](Reply& r) { r.framing = Reply::Framing::Chunked; }), true,
       5, false, K::Other},
      {"ends at close", with(Reply::json(200, "hello"), [](Reply& r) { r.framing = Reply::Framing::Close; }), true, 5,
       false, K::Other},
      {"announced shorter", with(Reply::json(200, "hello world"), [](Reply& r) { r.announcedLength = 5; }), true, 5,
       false, K::Other},
      {"announced longer", with(Reply::json(200, "hello"), [](Reply& r) { r.announcedLength = 50; }), false, 0, false,
       K::Cut},
      {"reset mid body", with(Reply::json(200, exact), [](Reply& r) { r.resetAfter = 1000; }), false, 0, false, K::Cut},
  };
  HttpsTestServer server;
  auto client = trusting(server);
  Context ctx;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Scripting /odd again for each case replaces the previous reply, and the same client is
    // reused across all cases.
    server.script("/odd", {c.reply});
    auto r = client->send(ctx, Request{"GET", server.url() + "/odd", {}, "", {}, {}}, kCap);
    ASSERT_EQ(r.has_value(), c.ok) << (r ? "" : r.error().text());
    if (c.ok) {
      EXPECT_EQ(r->body.size(), c.bodySize);
      EXPECT_EQ(r->truncated, c.truncated);
    } else {
      EXPECT_EQ(kindOf(r.error()), c.kind);
    }
  }
}

TEST(HttpClient, WholeExchangeTimeLimit) {
  HttpsTestServer server;
  // 100 bytes in pieces of 10, one every 100 ms, take about 1 s, well over the 300 ms limit.
  Reply slow = Reply::json(200, std::string(100, 'x'));
  slow.pieceSize = 10;
  slow.pieceDelay = 100ms;  // the body keeps coming, but too slowly for the limit
  server.script("/slow", {slow});
  auto client = trusting(server, 300ms);
  Context ctx;
  auto r = client->send(ctx, Request{"GET", server.url() + "/slow", {}, "", {}, {}}, 1024);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(kindOf(r.error()), TransportError::Kind::Timeout);
}

// With an idle limit the exchange ends when no byte comes for that long, whatever the whole
// takes: a reply that keeps coming outlives the idle limit, a silent head or a stalled body do not.
TEST(HttpClient, IdleLimitFollowsProgress) {
  // Each reply carries 400 bytes. `head` delays the status line, and `piece` bytes are sent every
  // `pause`.
  const auto reply = [](std::chrono::milliseconds head, std::size_t piece, std::chrono::milliseconds pause) {
    Reply r = Reply::json(200, std::string(400, 'x'));
    r.headDelay = head;
    r.pieceSize = piece;
    r.pieceDelay = pause;
    return r;
  };
  struct Case {
    const char* name;
    Reply reply;
    bool ok;
  };
  const Case cases[] = {
      // 40 pieces 100 ms apart: four seconds in all, never more than a tenth of one without a byte.
      {"slow but coming", reply(0ms, 10, 100ms), true},
      {"silent before the head", reply(120s, 0, 0ms), false},
      {"stalled body", reply(0ms, 200, 120s), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpsTestServer server;
    server.script("/r", {c.reply});
    // The whole-exchange limit of 120 s is far beyond the 2 s idle limit set in the request, so
    // only the idle limit can end these transfers.
    auto client = trusting(server, 120s);
    Context ctx;
    // The last Request field, 2s, is the idle limit.
    Request req{"GET", server.url() + "/r", {}, "", {}, 2s};
    auto r = client->send(ctx, req, 1024);
    if (c.ok) {
      ASSERT_TRUE(r.has_value()) << r.error().text();
      EXPECT_EQ(r->body.size(), 400u);
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(kindOf(r.error()), TransportError::Kind::Timeout);
    }
  }
}

TEST(HttpClient, CancelEndsAQuietTransfer) {
  HttpsTestServer server;
  Reply stalled = Reply::json(200, "{}");
  stalled.headDelay = 120s;
  server.script("/stall", {stalled});
  auto client = trusting(server, 120s);
  Context ctx = Context().withCancel();
  // The canceller waits until the server has seen the request, then cancels while the head is
  // still being delayed. The jthread joins at the end of the test.
  std::jthread canceller([&] {
    server.waitForRequests(1, 30s);
    ctx.cancel();
  });
  auto r = client->send(ctx, Request{"GET", server.url() + "/stall", {}, "", {}, {}}, 1024);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(kindOf(r.error()), TransportError::Kind::Cancelled);

  // A context that already ended sends nothing.
  auto again = client->send(ctx, Request{"GET", server.url() + "/stall", {}, "", {}, {}}, 1024);
  ASSERT_FALSE(again.has_value());
  // The server still counts one request, so the second send failed without connecting.
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST(HttpClient, StreamShowsHeadFirstAndStopsOnRequest) {
  HttpsTestServer server;
  // A 503 is still delivered as a head with its body, not as an error. The 200000-byte body is
  // sent in 1000-byte pieces.
  Reply big = Reply::json(503, std::string(200000, 'z')).header("Retry-After", "120");
  big.pieceSize = 1000;
  server.script("/stream", {big});
  auto client = trusting(server);
  Context ctx;
  long statusAtHead = 0;
  std::string retryAtHead;
  std::size_t bytes = 0;
  auto end = client->stream(
      ctx, Request{"GET", server.url() + "/stream", {}, "", {}, {}},
      [&](const Head& h) {
        statusAtHead = h.status;
        retryAtHead = h.header("Retry-After").value_or("");
        // Returning true from the head callback lets the body follow.
        return true;
      },
      [&](std::string_view chunk) {
        EXPECT_EQ(statusAtHead, 503);  // the head always comes before the body
        bytes += chunk.size();
        // Returning false once 5000 bytes have arrived stops the transfer, and `stopped` reports
        // it.
        return bytes < 5000;
      });
  ASSERT_TRUE(end.has_value()) << end.error().text();
  EXPECT_TRUE(end->stopped);
  EXPECT_EQ(end->head.status, 503);
  EXPECT_EQ(retryAtHead, "120");
  EXPECT_LT(bytes, 200000u);

  // A reply without a body still reports its head.
  server.script("/empty", {Reply::text(200)});
  bool sawHead = false;
  auto empty = client->stream(ctx, Request{"DELETE", server.url() + "/empty", {}, "", {}, {}},
                              [&](const Head& h) {
                                sawHead = h.status == 200;
                                return true;
                              },
                              {});
  ASSERT_TRUE(empty.has_value()) << empty.error().text();
  EXPECT_TRUE(sawHead);
  EXPECT_EQ(server.requests().back().method, "DELETE");
}

TEST(HttpClient, ConcurrentTransfersShareOneClient) {
  HttpsTestServer server;
  // The handler echoes the path after "/n/", since substr(3) drops those three characters, so each
  // body proves which request it answers.
  server.handle("/n/", [](const testing::SeenRequest& req) { return Reply::json(200, req.path.substr(3)); });
  auto client = trusting(server);
  Context ctx;
  constexpr int kThreads = 4, kEach = 25;
  std::atomic<int> good{0};
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kEach; ++i) {
          const std::string id = std::to_string(t) + "-" + std::to_string(i);
          auto r = client->send(ctx, Request{"GET", server.url() + "/n/" + id, {}, "", {}, {}}, 1024);
          if (r && r->head.status == 200 && r->body == id) ++good;
        }
      });
    }
  }
  EXPECT_EQ(good.load(), kThreads * kEach);
  // Connections are kept per concurrent transfer, not per request.
  EXPECT_LE(server.connectionsAccepted(), static_cast<std::size_t>(kThreads) + 4u);
}

TEST(URLParts, ParseAndEscape) {
  // The scheme is lowercased, the IPv6 brackets are stripped from the host, and the port is kept
  // as a string.
  auto u = parseURL("HTTPS://user:pw@[::1]:8443/a/b?x=1#frag");
  ASSERT_TRUE(u.has_value());
  EXPECT_EQ(u->scheme, "https");
  EXPECT_TRUE(u->hasUser);
  EXPECT_EQ(u->host, "::1");
  EXPECT_EQ(u->port, "8443");
  EXPECT_EQ(u->path, "/a/b");
  EXPECT_TRUE(u->hasQuery);
  EXPECT_TRUE(u->hasFragment);
  auto plain = parseURL("wss://example.org");
  ASSERT_TRUE(plain.has_value());
  EXPECT_FALSE(plain->hasUser || plain->hasQuery || plain->hasFragment);
  EXPECT_FALSE(parseURL("no scheme here").has_value());

  // Unreserved characters ~ . _ - stay as they are, while '/', space and '%' are escaped with
  // uppercase hex.
  EXPECT_EQ(escapePathSegment("a/b c%d~e.f_g-h"), "a%2Fb%20c%25d~e.f_g-h");
  // Each UTF-8 byte of a non-ASCII character is escaped separately.
  EXPECT_EQ(escapePathSegment("ñ"), "%C3%B1");
}

}  // namespace
}  // namespace lirato::transport
