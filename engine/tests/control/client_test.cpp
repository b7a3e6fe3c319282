/*
 * Tests for the engine API client, run against a local test server that is scripted per path and
 * records every request it gets. Each test builds a client through newClient, usually via
 * clientFor so that the server's own CA is trusted. It then calls open, configuration, commands,
 * heartbeat, confirm or authorizeChannel and checks the result, the error kind (APIError,
 * ConfigTooLarge, and whether terminal holds) and the requests the server saw. open must run first
 * wherever the session header is checked, because later requests carry the session id it stores.
 */
#include "control/client.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "base/deadline.hpp"
#include "base/format.hpp"
#include "base/log.hpp"
#include "support/https_test_server.hpp"
#include "support/temp_dir.hpp"

namespace lirato::control {
namespace {

using testing::HttpsTestServer;
using testing::Reply;
using testing::ScopedEnv;
using namespace std::chrono_literals;

// A valid session reply (heartbeat 15 s, poll 30 s, no websocket), reused as the scripted body
// whenever a test only needs open to succeed.
const char* kSession =
    R"({"data":{"device_id":"dev-1","session_id":"ses-9","heartbeat_interval_seconds":15,"poll_interval_seconds":30,"websocket":null}})";

// ENGINE_CA_FILE is set only while newClient runs, so the CA file is read when the client is
// built. On failure this records a non-fatal check failure and returns nullptr, which is why
// callers ASSERT_TRUE the client.
std::unique_ptr<Client> clientFor(const HttpsTestServer& server, const std::string& token = "tok-1") {
  ScopedEnv ca("ENGINE_CA_FILE", server.caFile().string());
  auto c = Client::newClient(server.url(), token);
  EXPECT_TRUE(c.has_value()) << (c ? "" : c.error().text());
  return c ? std::move(*c) : nullptr;
}

TEST(Client, AddressRules) {
  // Runs the address checks with no CA file given, so only the address and the token decide each
  // case.
  ScopedEnv ca("ENGINE_CA_FILE", std::nullopt);
  const std::string refused = "ENGINE_SERVER debe ser HTTPS (HTTP solo para localhost), sin credenciales ni query";
  struct Case {
    const char* address;
    const char* base;  // nullptr: refused
  };
  const Case cases[] = {
      {"https://server.example", "https://server.example/api/v1/engine"},
      {"https://server.example/venue///", "https://server.example/venue/api/v1/engine"},
      {"http://localhost:8080", "http://localhost:8080/api/v1/engine"},
      {"http://127.0.0.1:9/", "http://127.0.0.1:9/api/v1/engine"},
      {"http://[::1]:9", "http://[::1]:9/api/v1/engine"},
      {"http://server.example", nullptr},
      {"http://localhost.example", nullptr},
      {"https://server.example/?x=1", nullptr},
      {"https://server.example/#top", nullptr},
      {"https://user:pw@server.example", nullptr},
      {"ftp://server.example", nullptr},
      {"server.example", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    auto client = Client::newClient(c.address, "tok");
    if (c.base) {
      ASSERT_TRUE(client.has_value()) << client.error().text();
      EXPECT_EQ((*client)->base(), c.base);
    } else {
      ASSERT_FALSE(client.has_value());
      EXPECT_EQ(client.error().text(), refused);
    }
  }
  // Tokens that are empty or only white space are refused. A token with text in it is sent
  // untrimmed, as the header check in SessionThenHeadersOnEveryRequest shows.
  for (const char* token : {"", "   ", "\t\n"}) {
    auto client = Client::newClient("https://server.example", token);
    ASSERT_FALSE(client.has_value());
    EXPECT_EQ(client.error().text(), "falta ENGINE_TOKEN");
  }
}

TEST(Client, CAFileRules) {
  testing::TempDir dir;
  {
    ScopedEnv ca("ENGINE_CA_FILE", (dir.path() / "missing.pem").string());
    auto c = Client::newClient("https://server.example", "tok");
    ASSERT_FALSE(c.has_value());
    EXPECT_EQ(c.error().text(), "no se pudo leer ENGINE_CA_FILE");
  }
  // Both an empty file and text with no PEM block are refused with the same message, unlike a file
  // that cannot be read at all.
  for (const char* text : {"", "just text\n"}) {
    testing::writeFile(dir.path() / "bad.pem", text);
    ScopedEnv ca("ENGINE_CA_FILE", (dir.path() / "bad.pem").string());
    auto c = Client::newClient("https://server.example", "tok");
    ASSERT_FALSE(c.has_value());
    EXPECT_EQ(c.error().text(), "ENGINE_CA_FILE no contiene certificados PEM");
  }
  // Without the test CA the server's certificate is not trusted.
  HttpsTestServer server;
  server.script("/", {Reply::json(200, kSession)});
  // An empty value still lets the client be built, yet the test server's certificate is not
  // trusted without its CA. The refused handshake surfaces only as the generic connection failure.
  ScopedEnv none("ENGINE_CA_FILE", "");
  auto c = Client::newClient(server.url(), "tok");
  ASSERT_TRUE(c.has_value());
  Context ctx;
  auto s = (*c)->open(ctx, "1.0");
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().text(), "engine API: fallo de conexión");
}

TEST(Client, SessionThenHeadersOnEveryRequest) {
  HttpsTestServer server;
  server.script("/api/v1/engine/sessions", {Reply::json(201, kSession)});
  server.script(
      "/api/v1/engine/config",
      {Reply::json(200,
                   R"({"data":{"profile":"configuration_only","device_id":"dev-1","config_revision":4,"zones":[]}})")});
  server.script(
      "/api/v1/engine/commands",
      {Reply::json(200, R"({"data":[{"command_id":"c1","sequence":1,"zone_id":"z","action":"stop"},)"
                        R"({"command_id":"c2","sequence":2,"zone_id":"z","action":"play","song_id":"s"}]})")});
  server.script("/api/v1/engine/heartbeat", {Reply::text(204)});
  // The surrounding spaces are kept on purpose: the Authorization check below shows the token is
  // sent exactly as given.
  auto client = clientFor(server, " tok-1 ");
  ASSERT_TRUE(client);
  // Sets the one capability sent when the session opens; without this call the capability is
  // configuration_only (see DefaultProfileAndInvalidSessions).
  client->setProfile("shared_stereo_mp3");
  Context ctx;

  auto s = client->open(ctx, "0.8.4");
  ASSERT_TRUE(s.has_value()) << s.error().text();
  EXPECT_EQ(s->DeviceID, "dev-1");
  EXPECT_EQ(s->HeartbeatIntervalSeconds, 15);
  EXPECT_EQ(s->PollIntervalSeconds, 30);
  EXPECT_FALSE(s->WebSocket.has_value());
  EXPECT_EQ(client->session(), "ses-9");

  auto cfg = client->configuration(ctx);
  ASSERT_TRUE(cfg.has_value()) << cfg.error().text();
  EXPECT_EQ(cfg->ConfigRevision, 4);
  ASSERT_TRUE(cfg->Zones.has_value());
  auto cmds = client->commands(ctx);
  ASSERT_TRUE(cmds.has_value()) << cmds.error().text();
  ASSERT_EQ(cmds->size(), 2u);
  EXPECT_EQ((*cmds)[1].SongID, "s");
  // A command without an expiry decodes to kZeroTime rather than failing.
  EXPECT_EQ((*cmds)[0].ExpiresAt, kZeroTime);
  Report r;
  r.ReportSequence = 1;
  r.ObservedAt = now();
  // heartbeat returns an Error, so false here means the exchange succeeded.
  ASSERT_FALSE(client->heartbeat(ctx, r));

  // The server recorded requests in call order: sessions, config, commands, heartbeat.
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].body, "{\"capabilities\":[\"shared_stereo_mp3\"],\"engine_version\":\"0.8.4\"}\n");
  // The session request cannot carry the header, since no session exists until its reply is read.
  EXPECT_FALSE(seen[0].header("X-Engine-Session").has_value());
  for (const auto& req : seen) {
    SCOPED_TRACE(req.path);
    EXPECT_EQ(req.header("Authorization"), "Bearer  tok-1 ");  // the token exactly as stored
    EXPECT_EQ(req.header("Accept"), "application/json");
    EXPECT_EQ(req.header("Content-Type"), "application/json");
  }
  for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_EQ(seen[i].header("X-Engine-Session"), "ses-9");
  EXPECT_EQ(seen[1].method, "GET");
  EXPECT_EQ(seen[1].body, "");
  // The heartbeat body is the report's JSON plus a trailing newline, the same framing as the
  // session body.
  EXPECT_EQ(seen[3].body, dumpJSON(toJSON(r)) + "\n");
  // All four exchanges reuse a single connection.
  EXPECT_EQ(server.connectionsAccepted(), 1u);
}

TEST(Client, DefaultProfileAndInvalidSessions) {
  // In order: an empty device_id, a missing session_id, a zero heartbeat interval and a negative
  // poll interval. Each is refused as an invalid session.
  const char* invalid[] = {
      R"({"data":{"device_id":"","session_id":"s","heartbeat_interval_seconds":1,"poll_interval_seconds":1}})",
      R"({"data":{"device_id":"d","heartbeat_interval_seconds":1,"poll_interval_seconds":1}})",
      R"({"data":{"device_id":"d","session_id":"s","heartbeat_interval_seconds":0,"poll_interval_seconds":1}})",
      R"({"data":{"device_id":"d","session_id":"s","heartbeat_interval_seconds":1,"poll_interval_seconds":-5}})",
  };
  HttpsTestServer server;
  auto client = clientFor(server);
  ASSERT_TRUE(client);
  Context ctx;
  for (const char* body : invalid) {
    SCOPED_TRACE(body);
    server.script("/api/v1/engine/sessions", {Reply::json(200, body)});
    auto s = client->open(ctx, "1.2.3");
    ASSERT_FALSE(s.has_value());
    EXPECT_EQ(s.error().text(), "sesión inválida");
    // A refused session leaves no session id stored, so later requests would not send a stale one.
    EXPECT_EQ(client->session(), "");
  }
  // front() is the first attempt in the loop; setProfile was never called, so the capability is
  // configuration_only.
  EXPECT_EQ(server.requests().front().body,
            "{\"capabilities\":[\"configuration_only\"],\"engine_version\":\"1.2.3\"}\n");
}

// An error reply of about `size` bytes whose code comes first.
std::string padded(std::size_t size) {
  // The filler is size minus the head and the closing two bytes, so the reply is exactly size
  // bytes long. size must exceed head.size() + 2 or the unsigned subtraction wraps.
  const std::string head = R"({"error":{"code":"big"},"pad":")";
  return head + std::string(size - head.size() - 2, 'x') + "\"}";
}

// kLongestWait cut to whole seconds: the RetryAfter that an oversized Retry-After hint is expected
// to clamp to.
const std::chrono::seconds kLongestHint = std::chrono::duration_cast<std::chrono::seconds>(kLongestWait);

TEST(Client, OddReplies) {
  struct Case {
    const char* name;
    Reply reply;
    std::int64_t status;
    const char* code;
    std::chrono::seconds retryAfter;
    bool final;
  };
  // A redirect is not followed: it surfaces as an APIError with status 301. Of these cases
  // terminal holds for 401, 403 and 422 and not for 301, 429, 500 or 503. Only a whole number of
  // seconds is read from Retry-After; a date or a negative value reads as 0 s. A code that is not
  // a string reads as empty.
  const Case cases[] = {
      {"redirect is not followed", Reply::redirect(301, "/elsewhere"), 301, "", 0s, false},
      {"401 with a body that is not JSON", Reply::text(401, "<html>no</html>"), 401, "", 0s, true},
      {"429 with Retry-After", Reply::json(429, R"({"error":{"code":"rate_limited"}})").header("Retry-After", "120"),
       429, "rate_limited", 120s, false},
      {"503 with a date for Retry-After",
       Reply::json(503, R"({"error":{"code":"maintenance","message":"x"}})")
           .header("Retry-After", "Wed, 21 Oct 2026 07:28:00 GMT"),
       503, "maintenance", 0s, false},
      {"403 with a code", Reply::json(403, R"({"error":{"code":"device_revoked"}})"), 403, "device_revoked", 0s, true},
      {"422 whose code is not text", Reply::json(422, R"({"error":{"code":7}})"), 422, "", 0s, true},
      {"500 with a negative Retry-After", Reply::json(500, "{}").header("Retry-After", "-3"), 500, "", 0s, false},
      // A hint past any real wait is the longest wait (it used to wrap, or read as none).
      {"503 with a Retry-After of 1e10 s", Reply::json(503, "{}").header("Retry-After", "10000000000"), 503, "",
       kLongestHint, false},
      {"503 with a Retry-After of 30 digits", Reply::json(503, "{}").header("Retry-After", std::string(30, '9')), 503,
       "", kLongestHint, false},
      // Error replies are read up to 1 MiB: a longer one is cut and its code lost.
      {"error reply just under 1 MiB", Reply::json(503, padded(1024 * 1024 - 100)), 503, "big", 0s, false},
      {"error reply over 1 MiB", Reply::json(503, padded(1024 * 1024 + 100)), 503, "", 0s, false},
  };
  HttpsTestServer server;
  auto client = clientFor(server);
  ASSERT_TRUE(client);
  Context ctx;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clearing before each case lets the count check at the end show that exactly one request was
    // made: no redirect was followed and no retry was sent.
    server.clearRequests();
    server.script("/api/v1/engine/config", {c.reply});
    auto cfg = client->configuration(ctx);
    ASSERT_FALSE(cfg.has_value());
    const auto* api = errors::find<APIError>(cfg.error());
    ASSERT_NE(api, nullptr) << cfg.error().text();
    EXPECT_EQ(api->Status, c.status);
    EXPECT_EQ(api->Code, c.code);
    EXPECT_EQ(api->RetryAfter, c.retryAfter);
    EXPECT_EQ(terminal(cfg.error()), c.final);
    // For example "engine API: HTTP 429 (rate_limited)", or "engine API: HTTP 401 ()" when the
    // reply has no readable code.
    EXPECT_EQ(cfg.error().text(), "engine API: HTTP " + std::to_string(c.status) + " (" + c.code + ")");
    EXPECT_EQ(server.requests().size(), 1u);
  }
  // terminal also sees through wrapping, and is false for anything that is not an APIError.
  server.script("/api/v1/engine/config", {Reply::json(404, "{}")});
  // %w wraps the APIError, and terminal still finds it inside; a 404 counts as terminal.
  auto wrapped = errorf("no se pudo leer la configuración: %w", client->configuration(ctx).error());
  EXPECT_TRUE(terminal(wrapped));
  EXPECT_FALSE(terminal(Error("otra cosa")));
  // An empty Error, meaning no failure, is not terminal either.
  EXPECT_FALSE(terminal(Error()));
}

TEST(Client, BadDataReplies) {
  HttpsTestServer server;
  auto client = clientFor(server);
  ASSERT_TRUE(client);
  Context ctx;
  struct Case {
    const char* name;
    Reply reply;
  };
  // Each of these reaches the server but yields no usable data. The failure is not an APIError and
  // is not terminal.
  const Case cases[] = {
      {"200 without data", Reply::json(200, R"({"profile":"configuration_only","config_revision":1,"zones":[]})")},
      {"data of the wrong type", Reply::json(200, R"({"data":[1,2]})")},
      {"not JSON", Reply::json(200, "ok")},
      {"body cut by a reset",
       [] {
         Reply r = Reply::json(200, R"({"data":{"profile":"configuration_only","zones":[]}})");
         // The connection is reset after 10 bytes, so the body arrives incomplete.
         r.resetAfter = 10;
         return r;
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.script("/api/v1/engine/config", {c.reply});
    auto cfg = client->configuration(ctx);
    ASSERT_FALSE(cfg.has_value());
    EXPECT_EQ(errors::find<APIError>(cfg.error()), nullptr) << cfg.error().text();
    EXPECT_FALSE(terminal(cfg.error()));
  }
  // A data member of null reads as the zero record, which the configuration checks refuse later.
  server.script("/api/v1/engine/config", {Reply::json(200, R"({"data":null})")});
  auto zero = client->configuration(ctx);
  ASSERT_TRUE(zero.has_value());
  EXPECT_FALSE(zero->Zones.has_value());
}

// The configuration's own limits: up to 64 MiB, and a time limit that follows progress (no
// byte for the idle limit ends it, a slow reply that keeps coming does not). A reply past the
// cap is told in words of its own and is no network fault.
TEST(Client, ConfigurationLimits) {
  const std::string config =
      R"({"data":{"profile":"configuration_only","device_id":"dev-1","config_revision":4,"zones":[]}})";
  // The scripted reply is sent in pieces of size bytes with pause between them, so a test can
  // control how fast the body arrives.
  const auto pieces = [](Reply r, std::size_t size, std::chrono::milliseconds pause) {
    r.pieceSize = size;
    r.pieceDelay = pause;
    return r;
  };
  const std::string tooLarge =
      "la configuración del servidor supera 64 MiB (%s): reduce las canciones de las listas asignadas en el servidor; "
      "las zonas siguen con la configuración anterior";
  struct Case {
    const char* name;
    Reply reply;
    std::string error;  // empty: read as a configuration
    std::optional<std::uint64_t> tooLargeBytes;
  };
  // 64 MiB is 67108864 bytes. An announced length of 70,000,000 is refused from the header alone,
  // and the message names that count. Without a length, the body is read up to the cap and the
  // message says "más de 67108864 bytes", with Bytes left empty.
  const Case cases[] = {
      {"under the cap", Reply::json(200, config), "", std::nullopt},
      {"past the cap, announced",
       [&] {
         Reply r = Reply::json(200, config);
         r.announcedLength = 70'000'000;
         return r;
       }(),
       format(tooLarge, "70000000 bytes"), 70'000'000},
      {"past the cap, no length given",
       [&] {
         Reply r = Reply::json(200, R"({"data":{"profile":")" + std::string(kMaxConfigReplyBytes, 'x') + R"("}})");
         // Close framing sends no length: the body ends only when the connection closes, so the
         // size is known only by reading it.
         r.framing = Reply::Framing::Close;
         return r;
       }(),
       format(tooLarge, "más de 67108864 bytes"), std::nullopt},
      // The body stops half way for far longer than the idle limit.
      {"stalled", pieces(Reply::json(200, config), config.size() / 2, 60s), "engine API: fallo de conexión",
       std::nullopt},
      // Forty pieces a tenth of a second apart: the whole reply takes twice the idle limit.
      {"slow but coming", pieces(Reply::json(200, config), config.size() / 40 + 1, 100ms), "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpsTestServer server;
    server.script("/api/v1/engine/config", {c.reply});
    auto client = clientFor(server);
    ASSERT_TRUE(client);
    // Measured against the 2 s idle limit: the stalled case waits 60 s mid-body and is cut off,
    // while the slow case's 40 pieces × 100 ms take about 4 s in total but never leave a gap over
    // 100 ms.
    client->setConfigTimeLimits(2s, 60s);
    Context ctx;
    auto cfg = client->configuration(ctx);
    if (c.error.empty()) {
      ASSERT_TRUE(cfg.has_value()) << cfg.error().text();
      EXPECT_EQ(cfg->ConfigRevision, 4);
      continue;
    }
    ASSERT_FALSE(cfg.has_value());
    EXPECT_EQ(cfg.error().text(), c.error);
    const auto* big = errors::find<ConfigTooLarge>(cfg.error());
    // ConfigTooLarge is attached exactly when the message starts with "la configuración". The
    // stall stays a plain connection failure with no ConfigTooLarge.
    EXPECT_EQ(big != nullptr, c.error.starts_with("la configuración")) << cfg.error().text();
    if (big) {
      EXPECT_EQ(big->Bytes, c.tooLargeBytes);
    }
    // Neither a reply that is too large nor a stalled one is terminal.
    EXPECT_FALSE(terminal(cfg.error()));
  }
  // Every other data reply keeps the 8 MiB cap.
  HttpsTestServer server;
  // A commands reply larger than kMaxReplyBytes (8388608 bytes) fails while the JSON is read, not
  // with the configuration's message.
  server.script("/api/v1/engine/commands",
                {Reply::json(200, R"({"data":[{"command_id":")" + std::string(kMaxReplyBytes, 'x') + R"("}]})")});
  auto client = clientFor(server);
  ASSERT_TRUE(client);
  Context ctx;
  auto batch = client->commands(ctx);
  ASSERT_FALSE(batch.has_value());
  EXPECT_EQ(batch.error().text(), "respuesta JSON inválida: supera 8388608 bytes");
}

// Every reply is read over its whole body (a NUL byte is just an invalid byte, not its end)
// and no deeper than the JSON nesting limit, whatever the endpoint.
TEST(Client, RepliesAreReadWholeAndShallow) {
  using namespace std::string_literals;
  const std::string config =
      R"({"data":{"profile":"configuration_only","device_id":"dev-1","config_revision":4,"zones":[]}})";
  const std::string commands = R"({"data":[{"command_id":"c1","sequence":1,"zone_id":"z","action":"stop"}]})";
  struct Case {
    const char* name;
    std::string path;
    std::string body;
    std::string wantPrefix;  // empty: read as before
  };
  // In the NUL case the reported position equals config.size(), which is the NUL's index right
  // after the valid JSON. 64 '[' inside "data" plus the outer object make 65 levels, one over the
  // limit. The 8 MiB run of '[' fails on depth, not on size.
  const Case cases[] = {
      {"a configuration", "config", config, ""},
      {"a configuration, a NUL and garbage", "config", config + '\0' + "GARBAGE",
       "JSON inválido: byte nulo en la posición " + std::to_string(config.size())},
      {"two batches joined by a NUL", "commands", commands + '\0' + commands, "JSON inválido: byte nulo"},
      {"a session then a NUL", "sessions", std::string(kSession) + '\0', "JSON inválido: byte nulo"},
      {"8 MiB of [", "config", std::string(kMaxReplyBytes, '['), "JSON inválido: más de 64 niveles de anidamiento"},
      {"data 65 levels deep", "config", R"({"data":)" + std::string(64, '[') + std::string(64, ']') + "}",
       "JSON inválido: más de 64 niveles de anidamiento"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpsTestServer server;
    // The sessions endpoint answers 201 and the others answer 200, matching the replies the client
    // accepts elsewhere.
    server.script("/api/v1/engine/" + c.path, {Reply::json(c.path == "sessions" ? 201 : 200, c.body)});
    auto client = clientFor(server);
    ASSERT_TRUE(client);
    Context ctx;
    // Reduces any Result to its Error, or to an empty Error on success, so all three endpoints are
    // checked the same way.
    const auto errorOf = [](const auto& r) { return r ? Error{} : r.error(); };
    Error err;
    if (c.path == "config") err = errorOf(client->configuration(ctx));
    if (c.path == "commands") err = errorOf(client->commands(ctx));
    if (c.path == "sessions") err = errorOf(client->open(ctx, "1.0"));
    if (c.wantPrefix.empty()) {
      EXPECT_FALSE(err) << err.text();
      continue;
    }
    ASSERT_TRUE(err);
    EXPECT_TRUE(err.text().starts_with(c.wantPrefix)) << err.text();
    EXPECT_FALSE(terminal(err));  // retried like any reply that does not decode
  }
}

TEST(Client, ConfirmEncodesTheIdentifierAsOneSegment) {
  HttpsTestServer server;
  server.script("/api/v1/engine/commands/", {Reply::text(204)});
  auto client = clientFor(server);
  ASSERT_TRUE(client);
  Context ctx;
  // The body sent is this result's JSON plus a newline, as the last check shows.
  const Result r = failed("command_expired", "Orden vencida");
  ASSERT_FALSE(client->confirm(ctx, "a/b c?d#é", r));
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "PUT");
  // Each reserved byte is percent-encoded: "/" as %2F, space as %20, "?" as %3F, "#" as %23, and
  // "é" as its UTF-8 bytes %C3%A9. The identifier therefore stays a single path segment before
  // "/result".
  EXPECT_EQ(seen[0].target, "/api/v1/engine/commands/a%2Fb%20c%3Fd%23%C3%A9/result");
  EXPECT_EQ(seen[0].body, dumpJSON(toJSON(r)) + "\n");
}

// Why no reply came is logged in the transport's own words, once per kind of failure until an
// exchange gets through; a cancelled exchange is no failure.
TEST(Client, LogsOnceWhyTheServerWasNotReached) {
  std::mutex mu;
  std::vector<std::string> lines;
  // Keeps only lines about an unanswered request, with their first 20 characters dropped so that
  // each line is compared from the message on.
  log::Capture capture([&](std::string_view line) {
    std::lock_guard lock(mu);
    if (line.find("sin respuesta") != std::string_view::npos) lines.emplace_back(line.substr(20));
  });
  HttpsTestServer server;
  Reply cut = Reply::json(200, kSession);
  // A reset after zero bytes: the session reply is cut before any of its body arrives.
  cut.resetAfter = 0;
  // Replies are served in this order: cut, cut, whole, cut. The expected log is one line for the
  // first cut, none for the repeat, and one more after the success clears the state. The cancelled
  // call after them logs nothing.
  server.script("/api/v1/engine/sessions", {cut, cut, Reply::json(200, kSession), cut});
  auto client = clientFor(server);
  ASSERT_TRUE(client);
  Context ctx;
  for (bool reached : {false, false, true, false}) EXPECT_EQ(client->open(ctx, "1").has_value(), reached);
  // The context is cancelled before open runs, so that exchange ends as cancelled rather than as a
  // network failure.
  Context cancelled = Context().withCancel();
  cancelled.cancel();
  EXPECT_FALSE(client->open(cancelled, "1").has_value());

  std::lock_guard lock(mu);
  ASSERT_EQ(lines.size(), 2u);
  for (const auto& line : lines) {
    EXPECT_TRUE(line.starts_with("engine API: POST /sessions sin respuesta (respuesta incompleta del servidor: "))
        << line;
  }
}

TEST(Client, ConnectionFailuresKeepNoCause) {
  HttpsTestServer server;
  Reply stalled = Reply::json(200, kSession);
  // The reply head is held back for 120 s. The canceller below waits until the request has arrived
  // and then cancels, so the call ends on cancellation.
  stalled.headDelay = 120s;
  server.script("/", {stalled});
  auto client = clientFor(server);
  ASSERT_TRUE(client);
  Context ctx = Context().withCancel();
  // The jthread joins when the test ends, so the canceller never outlives the context it cancels.
  std::jthread canceller([&] {
    server.waitForRequests(1, 30s);
    ctx.cancel();
  });
  auto s = client->open(ctx, "1");
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().text(), "engine API: fallo de conexión");
  EXPECT_FALSE(s.error().cause());

  // A session identifier that would smuggle a header in is never sent.
  HttpsTestServer other;
  // open accepts a session id that contains CR LF, but the heartbeat that would carry it as a
  // header is not sent. It fails as a connection failure, and the server sees only the session
  // request.
  other.script(
      "/api/v1/engine/sessions",
      {Reply::json(
          200,
          R"({"data":{"device_id":"d","session_id":"s\r\nX-Evil: 1","heartbeat_interval_seconds":1,"poll_interval_seconds":1}})")});
  other.script("/api/v1/engine/heartbeat", {Reply::text(204)});
  auto c2 = clientFor(other);
  ASSERT_TRUE(c2);
  Context plain;
  ASSERT_TRUE(c2->open(plain, "1").has_value());
  Error hb = c2->heartbeat(plain, Report{});
  EXPECT_EQ(hb.text(), "engine API: fallo de conexión");
  EXPECT_EQ(other.requests().size(), 1u);
}

TEST(Client, PlainHTTPOnLocalhost) {
  HttpsTestServer server(HttpsTestServer::Options{false});
  server.script("/api/v1/engine/heartbeat", {Reply::text(204)});
  auto client = Client::newClient("http://localhost:" + std::to_string(server.port()) + "/", "tok");
  ASSERT_TRUE(client.has_value()) << client.error().text();
  Context ctx;
  EXPECT_FALSE((*client)->heartbeat(ctx, Report{}));
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST(Client, ChannelAuthorisation) {
  HttpsTestServer server;
  // Two replies are served in order: the first call gets the auth value and the second gets a 403,
  // which is terminal.
  server.script("/api/v1/engine/broadcasting/auth",
                {Reply::json(200, R"({"auth":"key:signature","channel_data":null})"),
                 Reply::json(403, R"({"error":{"code":"forbidden"}})")});
  auto client = clientFor(server);
  ASSERT_TRUE(client);
  Context ctx;
  auto auth = client->authorizeChannel(ctx, "123.456", "private-engine.dev-1");
  ASSERT_TRUE(auth.has_value()) << auth.error().text();
  EXPECT_EQ(*auth, "key:signature");
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].body, "{\"channel_name\":\"private-engine.dev-1\",\"socket_id\":\"123.456\"}\n");

  auto refused = client->authorizeChannel(ctx, "123.456", "private-engine.dev-1");
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(terminal(refused.error()));
}

// One thread fetches the configuration 20 times while two threads send 20 heartbeats each, all on
// one client. Every call must succeed, and every request after the session must carry its id.
TEST(Client, ConcurrentRequestsAfterTheSession) {
  HttpsTestServer server;
  server.script("/api/v1/engine/sessions", {Reply::json(200, kSession)});
  server.script("/api/v1/engine/heartbeat", {Reply::text(204)});
  server.script(
      "/api/v1/engine/config",
      {Reply::json(200,
                   R"({"data":{"profile":"configuration_only","device_id":"dev-1","config_revision":1,"zones":[]}})")});
  auto client = clientFor(server);
  ASSERT_TRUE(client);
  Context ctx;
  ASSERT_TRUE(client->open(ctx, "1").has_value());
  std::atomic<int> failures{0};
  {
    // The jthreads join at the end of this block, so the failure count is read only after all of
    // them have finished.
    std::vector<std::jthread> tasks;
    for (int t = 0; t < 3; ++t) {
      tasks.emplace_back([&, t] {
        for (int i = 0; i < 20; ++i) {
          if (t == 0) {
            // configuration returns a Result, which is false on failure, while heartbeat returns
            // an Error, which is true on failure; hence the opposite tests.
            if (!client->configuration(ctx)) ++failures;
          } else if (client->heartbeat(ctx, Report{})) {
            ++failures;
          }
        }
      });
    }
  }
  EXPECT_EQ(failures.load(), 0);
  for (const auto& req : server.requests()) {
    if (req.path != "/api/v1/engine/sessions") {
      EXPECT_EQ(req.header("X-Engine-Session"), "ses-9");
    }
  }
}

}  // namespace
}  // namespace lirato::control
