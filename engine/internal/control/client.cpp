/*
 * Talks to the engine API under the server's "/api/v1/engine" path through one HTTP client.
 * exchange sends one request with the bearer token and, once open has stored a session, its ID. It
 * reads the reply up to a cap, feeds the Date header to the clock check, and turns any non-2xx
 * status into an APIError carrying the error code and Retry-After. request parses the reply and
 * hands the whole value, or its "data" member, to a target. configuration decodes its larger reply
 * itself. Unreachable-server messages are logged once per distinct error until some reply arrives.
 */
#include "control/client.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "base/deadline.hpp"
#include "base/format.hpp"
#include "base/log.hpp"
#include "transport/http.hpp"

namespace lirato::control {

namespace {

// Default total time of one exchange, set on the transport.
constexpr std::chrono::seconds kExchangeLimit{10};

// Callers see only this text; the transport's detail goes to the log through noteUnreached.
lirato::Error connectionFailure() { return lirato::Error("engine API: fallo de conexión"); }

// An empty text also counts as blank.
bool isBlank(std::string_view s) { return s.find_first_not_of(" \t\r\n\v\f") == std::string_view::npos; }

// Whole seconds; anything else (empty, a date, a sign) gives 0. Digits past the longest wait
// saturate there instead of wrapping into a short one.
std::chrono::seconds retryAfter(const std::optional<std::string>& header) {
  if (!header || header->empty()) return std::chrono::seconds(0);
  constexpr std::int64_t kMost = std::chrono::duration_cast<std::chrono::seconds>(kLongestWait).count();
  std::int64_t n = 0;
  for (char c : *header) {
    if (c < '0' || c > '9') return std::chrono::seconds(0);
    // n is at most kMost before each step, so n * 10 + digit cannot overflow: "120" gives 120 s,
    // while "1.5" or "-1" give 0.
    n = std::min(n * 10 + (c - '0'), kMost);
  }
  return std::chrono::seconds(n);
}

// The code of a body shaped {"error":{"code":"..."}}; empty for anything else, an unparsable body
// included.
std::string errorCode(const std::string& body) {
  auto j = parseJSON(body);
  if (!j || !j->is_object()) return {};
  auto e = j->find("error");
  if (e == j->end() || !e->is_object()) return {};
  auto code = e->find("code");
  if (code == e->end() || !code->is_string()) return {};
  return code->get<std::string>();
}

}  // namespace

// True only for a 4xx reply other than 429; transport failures, 429 and 5xx are not terminal.
bool terminal(const lirato::Error& err) {
  const auto* api = errors::find<APIError>(err);
  return api && api->Status >= 400 && api->Status <= 499 && api->Status != 429;
}

Client::~Client() = default;

lirato::Result<std::unique_ptr<Client>> Client::newClient(std::string_view server, std::string_view token) {
  auto url = transport::parseURL(server);
  const bool loopback = url && (url->host == "localhost" || url->host == "127.0.0.1" || url->host == "::1");
  if (!url || url->host.empty() || url->hasUser || url->hasQuery || url->hasFragment ||
      !(url->scheme == "https" || (url->scheme == "http" && loopback))) {
    return fail(lirato::Error("ENGINE_SERVER debe ser HTTPS (HTTP solo para localhost), sin credenciales ni query"));
  }
  if (isBlank(token)) return fail(lirato::Error("falta ENGINE_TOKEN"));

  transport::Options opts;
  opts.timeout = kExchangeLimit;
  // An extra root certificate file, read whole; a read error or an empty file refuses the client.
  if (const char* caFile = std::getenv("ENGINE_CA_FILE"); caFile && *caFile) {
    std::ifstream in(caFile, std::ios::binary);
    if (!in) return fail(lirato::Error("no se pudo leer ENGINE_CA_FILE"));
    opts.extraRootsPEM.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) return fail(lirato::Error("no se pudo leer ENGINE_CA_FILE"));
    if (opts.extraRootsPEM.empty()) return fail(lirato::Error("ENGINE_CA_FILE no contiene certificados PEM"));
  }
  auto http = transport::Client::create(std::move(opts));
  if (!http) return fail(lirato::Error("ENGINE_CA_FILE no contiene certificados PEM"));

  std::unique_ptr<Client> c(new Client());
  std::string base(server);
  while (!base.empty() && base.back() == '/') base.pop_back();
  c->base_ = base + "/api/v1/engine";
  c->token_ = std::string(token);
  c->http_ = std::move(*http);
  return c;
}

void Client::noteUnreached(std::string_view method, std::string_view path, const lirato::Error& err) {
  const auto* cause = lirato::errors::find<transport::TransportError>(err);
  // A cancelled request is not news and is not logged.
  if (cause && cause->kind == transport::TransportError::Kind::Cancelled) return;
  // The library's words carry timings that differ at every try: the kind of failure decides
  // whether it is news.
  {
    std::lock_guard lock(unreachedMu_);
    // The same failure text is logged only once until noteReached clears it; the lock is let go
    // before logging.
    if (err.text() == unreached_) return;
    unreached_ = err.text();
  }
  if (cause && !cause->detail.empty()) {
    log::printf("engine API: %s %s sin respuesta (%s: %s)", method, path, err.text(), cause->detail);
  } else {
    log::printf("engine API: %s %s sin respuesta (%s)", method, path, err.text());
  }
}

void Client::noteReached() {
  std::lock_guard lock(unreachedMu_);
  unreached_.clear();
}

std::uint64_t Client::connectionsOpened() const { return http_->connectionsOpened(); }

lirato::Error Client::exchange(const Context& ctx, std::string_view method, std::string_view path, const Json* body,
                               bool wantBody, const Limits& limits, std::string& text, Exchanged& seen) {
  transport::Request req;
  req.method = std::string(method);
  req.url = base_ + std::string(path);
  // The body goes out with a trailing line feed.
  if (body) req.body = dumpJSON(*body) + "\n";
  req.headers = {
      {"Authorization", "Bearer " + token_},
      {"Accept", "application/json"},
      {"Content-Type", "application/json"},
  };
  // Sent only after open has stored a session ID.
  if (!session_.empty()) req.headers.push_back({"X-Engine-Session", session_});
  req.timeout = limits.total;
  req.idleTimeout = limits.idle;

  // Data replies are read up to their cap, error replies up to 1 MiB; a reply without a target
  // is only drained (within the smaller cap) so that its connection stays reusable.
  std::size_t cap = kMaxErrorReplyBytes;
  text.clear();
  auto end = http_->stream(
      ctx, req,
      [&](const transport::Head& head) {
        // Each reply's Date header goes to the clock check; a note it returns is logged and passed
        // to clockNote_ when that is set.
        if (auto date = head.header("Date")) {
          if (auto note = clock_.observe(*date, now())) {
            log::line(note->line);
            if (clockNote_) clockNote_(*note);
          }
        }
        if (head.status >= 200 && head.status <= 299 && wantBody) {
          cap = limits.maxBytes;
          if (auto length = head.header("Content-Length")) {
            std::uint64_t n = 0;
            const char* first = length->data();
            const char* last = first + length->size();
            // Only a header made of nothing but digits that fits in 64 bits counts; otherwise no
            // length is recorded and the buffer grows as chunks arrive.
            if (auto [p, ec] = std::from_chars(first, last, n); ec == std::errc() && p == last) {
              seen.length = n;
              // Announced past the cap: nothing of it is read.
              if (n > cap) {
                seen.truncated = true;
                // Returning false stops the read.
                return false;
              }
              // Read into one buffer of the announced size, not one grown by doubling.
              text.reserve(static_cast<std::size_t>(n));
            }
          }
        }
        return true;
      },
      [&](std::string_view chunk) {
        // text never exceeds cap, so cap - text.size() cannot wrap: with cap 10, 8 bytes read and
        // a 5-byte chunk, 2 bytes are kept and reading stops.
        if (chunk.size() > cap - text.size()) {
          text.append(chunk.substr(0, cap - text.size()));
          seen.truncated = true;
          return false;
        }
        text.append(chunk);
        return true;
      });
  // No reply: the transport failure is logged once and callers get the fixed connection text.
  if (!end) {
    noteUnreached(method, path, end.error());
    return connectionFailure();
  }
  // Any reply, an error status included, means the server was reached.
  noteReached();

  const long status = end->head.status;
  if (status < 200 || status > 299) {
    // An error body cut at its cap may not parse; the code is then empty.
    APIError api{status, errorCode(text), retryAfter(end->head.header("Retry-After"))};
    return lirato::Error::withPayload(format("engine API: HTTP %d (%s)", api.Status, api.Code), api);
  }
  return {};
}

lirato::Error Client::request(const Context& ctx, std::string_view method, std::string_view path, const Json* body,
                              const Target* target, bool envelope) {
  std::string text;
  Exchanged seen;
  // A reply body is wanted only when there is a target to take it.
  if (lirato::Error err = exchange(ctx, method, path, body, target != nullptr, Limits{}, text, seen)) return err;
  if (!target) return {};
  if (seen.truncated) return lirato::Error(format("respuesta JSON inválida: supera %d bytes", kMaxReplyBytes));
  auto parsed = parseJSON(text);
  if (!parsed) return parsed.error();
  // Without the envelope the target gets the whole reply; with it, the object's "data" member.
  if (!envelope) return (*target)(*parsed);
  if (!parsed->is_object()) return lirato::Error("respuesta JSON inválida: se esperaba un objeto con \"data\"");
  auto data = parsed->find("data");
  if (data == parsed->end()) return lirato::Error("respuesta JSON inválida: falta \"data\"");
  return (*target)(*data);
}

lirato::Result<Session> Client::open(const Context& ctx, std::string_view version) {
  // Members in alphabetical order, as the server has always received them.
  Json body = Json::object();
  // Exactly one capability: profile_, or the configuration-only profile when profile_ is empty.
  body["capabilities"] = Json::array({profile_.empty() ? std::string(kProfileConfigurationOnly) : profile_});
  body["engine_version"] = std::string(version);
  Session s;
  Target target = [&](const nlohmann::json& j) { return fromJSON(j, s); };
  if (lirato::Error err = request(ctx, "POST", "/sessions", &body, &target, true)) return fail(err);
  // A reply missing an ID or with a non-positive interval fails open and leaves session_
  // unchanged.
  if (s.DeviceID.empty() || s.SessionID.empty() || s.HeartbeatIntervalSeconds <= 0 || s.PollIntervalSeconds <= 0) {
    return fail(lirato::Error("sesión inválida"));
  }
  // Every later exchange carries this ID as X-Engine-Session.
  session_ = s.SessionID;
  return s;
}

lirato::Result<Config> Client::configuration(const Context& ctx) {
  std::string text;
  Exchanged seen;
  // The configuration reply has its own size cap and its own total and idle times.
  const Limits limits{kMaxConfigReplyBytes, configTotal_, configIdle_};
  if (lirato::Error err = exchange(ctx, "GET", "/config", nullptr, true, limits, text, seen)) return fail(err);
  if (seen.truncated) {
    constexpr std::size_t kMiB = 1024 * 1024;
    // States the announced length when it was past the cap; otherwise only that the read went past
    // the cap.
    const std::string size = seen.length && *seen.length > kMaxConfigReplyBytes
                                 ? format("%d bytes", static_cast<std::int64_t>(*seen.length))
                                 : format("más de %d bytes", static_cast<std::int64_t>(kMaxConfigReplyBytes));
    return fail(lirato::Error::withPayload(
        format("la configuración del servidor supera %d MiB (%s): reduce las canciones de las listas asignadas en el "
               "servidor; las zonas siguen con la configuración anterior",
               static_cast<std::int64_t>(kMaxConfigReplyBytes / kMiB), size),
        ConfigTooLarge{seen.length}));
  }
  // Decoded straight into the records: a venue's songs never stand as a whole JSON tree.
  Config c;
  if (lirato::Error err = decodeConfigReply(std::move(text), c)) return fail(err);
  return c;
}

lirato::Result<std::vector<Command>> Client::commands(const Context& ctx) {
  std::vector<Command> list;
  Target target = [&](const nlohmann::json& j) { return fromJSON(j, list); };
  if (lirato::Error err = request(ctx, "GET", "/commands", nullptr, &target, true)) return fail(err);
  return list;
}

lirato::Error Client::confirm(const Context& ctx, std::string_view commandID, const Result& result) {
  const Json body = toJSON(result);
  // The command ID is escaped as one path segment, so a slash in it cannot change the path.
  return request(ctx, "PUT", "/commands/" + transport::escapePathSegment(commandID) + "/result", &body, nullptr, true);
}

lirato::Error Client::heartbeat(const Context& ctx, const Report& report) {
  const Json body = toJSON(report);
  // No target: the reply body is only drained, within the error cap.
  return request(ctx, "POST", "/heartbeat", &body, nullptr, false);
}

lirato::Result<std::string> Client::authorizeChannel(const Context& ctx, std::string_view socketID,
                                                     std::string_view channelName) {
  Json body = Json::object();
  body["channel_name"] = std::string(channelName);
  body["socket_id"] = std::string(socketID);
  std::string auth;
  Target target = [&](const nlohmann::json& j) -> lirato::Error {
    if (!j.is_object()) return lirato::Error("respuesta JSON inválida: se esperaba un objeto con \"auth\"");
    auto it = j.find("auth");
    // A missing or null auth gives an empty string, not an error.
    if (it == j.end() || it->is_null()) return {};
    if (!it->is_string()) return lirato::Error("valor JSON inválido en auth: se esperaba texto");
    auth = it->get<std::string>();
    return {};
  };
  if (lirato::Error err = request(ctx, "POST", "/broadcasting/auth", &body, &target, false)) return fail(err);
  return auth;
}

}  // namespace lirato::control
