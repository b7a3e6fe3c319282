/*
 * Serves the simulated engine API, signed song downloads, the admin API that tests use to steer
 * it, and Pusher-style change notifications over WebSocket. Almost all state sits behind mu_.
 * handleApi holds the lock for the whole of routing and passes it down, so injected delays and
 * held downloads can wait on cv_ with the lock released. stop and adminHold wake those waiters.
 * Methods whose names end in Locked expect mu_ to be held. Queueing a command, replacing zones,
 * patching a zone and expiring addresses all call announceLocked, which pushes an engine.changed
 * event to every subscribed socket.
 */
#include "simulator.hpp"

#include <algorithm>
#include <cctype>
#include <limits>
#include <utility>

#include "base/clock.hpp"
#include "base/format.hpp"
#include "base/log.hpp"
#include "crypto.hpp"

namespace lirato::devserver {
namespace {

// route strips the three segments of this prefix before engineApi sees the path. takeFault also
// matches fault prefixes against the rest of the path after it.
constexpr std::string_view kApiBase = "/api/v1/engine";
// Only the latest 100 reports are kept for adminState. heartbeatCount_ still counts every report.
constexpr std::size_t kHeartbeatsKept = 100;

// Applied to the session header, so spaces around its value do not make the constant-time
// comparison fail.
std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// The dump is compact and not ASCII-escaped. Invalid UTF-8 is replaced instead of throwing, and a
// newline ends the body.
HttpResponse jsonReply(int status, const Json& body) {
  HttpResponse r;
  r.status = status;
  // Paths and bodies come from clients: never let a stray byte turn a reply into an exception.
  r.body = std::make_shared<const std::string>(body.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n");
  return r;
}

// Gives {"error":{"code":...,"message":...}}, with the message left out when it is empty.
HttpResponse errorReply(int status, std::string_view code, std::string_view message = {}) {
  Json err = {{"code", code}};
  if (!message.empty()) err["message"] = message;
  return jsonReply(status, Json{{"error", err}});
}

// The answer to a request that was still waiting when the server began to stop.
HttpResponse shuttingDown() {
  HttpResponse r = errorReply(503, "shutting_down");
  // close makes the transport end the connection after this reply instead of waiting for another
  // request.
  r.close = true;
  return r;
}

// Successful engine replies wrap their payload as {"data":...} with status 200.
HttpResponse envelope(const Json& data) { return jsonReply(200, Json{{"data", data}}); }

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Returns nullopt for a '%' that is not followed by two hex digits: "a%2" fails, and "%2F" becomes
// "/". '+' stays a plus, not a space.
std::optional<std::string> percentDecode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out.push_back(s[i]);
      continue;
    }
    // With i at the '%', both digits must exist, which needs i + 2 to be at most size - 1.
    if (i + 2 >= s.size()) return std::nullopt;
    const int hi = hexValue(s[i + 1]), lo = hexValue(s[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

// RFC 3986 unreserved characters stay; everything else (a slash included) is encoded, so a
// value is always exactly one path segment.
std::string percentEncode(std::string_view s) {
  // Bytes are encoded with uppercase hex, so a space becomes "%20" and '/' becomes "%2F".
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u) || c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(kDigits[u >> 4]);
      out.push_back(kDigits[u & 0x0f]);
    }
  }
  return out;
}

// Splits "/a/b%2Fc" into decoded segments {"a", "b/c"}; nullopt on a broken escape.
std::optional<std::vector<std::string>> segmentsOf(std::string_view path) {
  std::vector<std::string> out;
  // Segments are decoded only after the split, so an encoded slash stays inside its segment. Empty
  // segments are kept: "/" gives {""} and "/a/" gives {"a", ""}.
  if (path.empty() || path.front() != '/') return std::nullopt;
  path.remove_prefix(1);
  while (true) {
    const auto slash = path.find('/');
    auto seg = percentDecode(path.substr(0, slash));
    if (!seg) return std::nullopt;
    out.push_back(std::move(*seg));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return out;
}

// A pair without '=' gets an empty value. A pair with a broken escape is dropped. For a repeated
// key the first one wins, because emplace does not overwrite, so "n=3&n=4" gives n=3.
std::map<std::string, std::string> queryOf(std::string_view q) {
  std::map<std::string, std::string> out;
  while (!q.empty()) {
    const auto amp = q.find('&');
    const std::string_view pair = q.substr(0, amp);
    const auto eq = pair.find('=');
    auto key = percentDecode(pair.substr(0, eq));
    auto value = percentDecode(eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1));
    if (key && value) out.emplace(std::move(*key), std::move(*value));
    if (amp == std::string_view::npos) break;
    q.remove_prefix(amp + 1);
  }
  return out;
}

std::optional<std::int64_t> parseInt(const std::string& s) {
  // Only unsigned decimal digits are accepted, so negatives are refused. At most 18 digits stays
  // below the int64 maximum, which has 19, so the sum cannot overflow.
  if (s.empty() || s.size() > 18) return std::nullopt;
  std::int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

// Real wall-clock seconds with no skew applied. Media expiry uses this, while Date headers and
// command expiry use serverNow.
std::int64_t unixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string pathOf(const std::string& target) { return target.substr(0, target.find('?')); }

// The admin API takes JSON objects only; nullopt means "answer 400".
std::optional<Json> parseObject(const std::string& body) {
  // An empty body counts as {}. Parsing without exceptions gives a discarded value on bad JSON,
  // which is refused together with non-objects.
  Json j = Json::parse(body.empty() ? std::string("{}") : body, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  return j;
}

}  // namespace

// ASCII case-insensitive, and the first match wins. An absent header and an empty one both give an
// empty view.
std::string_view HttpRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (k.size() == name.size() && std::equal(k.begin(), k.end(), name.begin(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
        })) {
      return v;
    }
  }
  return {};
}

// Each Simulator has its own random keys, so addresses and channel signatures from one instance do
// not verify in another. The replay tag goes into every replay command id.
Simulator::Simulator(Venue venue, SongLibrary& library)
    : venue_(std::move(venue)), library_(library), signingKey_(randomHex(32)), replayTag_(randomHex(4)), appSecret_(randomHex(32)) {}

void Simulator::setOrigin(std::string origin) {
  std::lock_guard lock(mu_);
  origin_ = std::move(origin);
}

void Simulator::noteTlsAttempt() {
  std::lock_guard lock(mu_);
  ++tlsAttempts_;
}

void Simulator::noteTlsConnection() {
  std::lock_guard lock(mu_);
  ++tlsConnections_;
}

// Every failure is counted, but each distinct reason is logged only once. The log call happens
// after the lock is released.
void Simulator::noteTlsFailure(const std::string& reason) {
  {
    std::lock_guard lock(mu_);
    ++tlsFailures_;
    if (!tlsFailureReasons_.insert(reason).second) return;
  }
  log::printf("TLS handshake failed: %s", reason);
}

// Each peer drop only posts work to its connection's own io_context, so it can run under the lock.
// The notify wakes delayed faults and held downloads, which then answer 503.
void Simulator::stop() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    for (auto& [id, conn] : ws_) conn.peer.drop();
  }
  cv_.notify_all();
}

// ---- engine side ---------------------------------------------------------------------------

std::optional<Simulator::Fault> Simulator::takeFault(const std::string& path) {
  // Faults are tried in the order they were added. A prefix matches the full path or the path
  // after /api/v1/engine, so "/heartbeat" matches "/api/v1/engine/heartbeat". A copy is returned,
  // and the stored fault is erased once its count reaches zero. Caller holds mu_.
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    bool match = path.starts_with(it->pathPrefix);
    if (!match && path.starts_with(kApiBase)) match = path.substr(kApiBase.size()).starts_with(it->pathPrefix);
    if (!match) continue;
    Fault f = *it;
    if (--it->count <= 0) faults_.erase(it);
    return f;
  }
  return std::nullopt;
}

HttpResponse Simulator::handleApi(const HttpRequest& req) {
  const std::string path = pathOf(req.target);
  HttpResponse res;
  {
    std::unique_lock lock(mu_);
    ++requestCounts_[path];
    // The lock is passed into route so that waits inside it can release mu_. The Date header and
    // logging happen after the lock is released.
    res = route(req, path, lock);
  }
  // As web servers do: every reply says the server's time, which the engine's expiry follows.
  res.headers.emplace_back("Date", formatHTTPDate(serverNow()));
  // The periodic requests of a healthy engine would drown everything else (and fill the pipe
  // of a test that never reads standard error); they are logged only when asked to.
  const bool routine = res.status < 300 && (path.starts_with("/media/") || path.ends_with("/config") ||
                                            path.ends_with("/commands") || path.ends_with("/heartbeat"));
  if (verbose_ || !routine) log::printf("%s %s -> %d", req.method, path, res.status);
  return res;
}

// Faults are checked before path validation, media routing and authentication. That lets a fault
// hit any path, including downloads and requests carrying a wrong token.
HttpResponse Simulator::route(const HttpRequest& req, const std::string& path, std::unique_lock<std::mutex>& lock) {
  if (auto fault = takeFault(path)) {
    if (fault->delayMs > 0) {
      ++delayed_;
      // wait_for releases mu_ for the delay and returns early once stop sets stopping_. delayed_
      // counts the requests inside a delay at this moment.
      cv_.wait_for(lock, std::chrono::milliseconds(fault->delayMs), [&] { return stopping_; });
      --delayed_;
    }
    // A stop during the delay answers 503 even when the fault has a status of its own.
    if (stopping_) return shuttingDown();
    // A status of 0 marks a fault that only delays. Such a request goes on to normal handling
    // below.
    if (fault->status != 0) {
      // A fault with a body replies with that text as text/plain. Otherwise the reply is a JSON
      // error carrying the fault's code.
      HttpResponse r = fault->body ? HttpResponse{} : errorReply(static_cast<int>(fault->status), fault->code);
      r.status = fault->status;
      if (fault->body) {
        r.contentType = "text/plain";
        r.body = std::make_shared<const std::string>(*fault->body);
      }
      if (fault->retryAfter) r.headers.emplace_back("Retry-After", std::to_string(*fault->retryAfter));
      return r;
    }
  }

  auto segments = segmentsOf(path);
  if (!segments) return errorReply(400, "invalid_path");
  // Downloads are routed before the bearer check because they are authorised by the signature in
  // their query, not by the venue token.
  if (!segments->empty() && (*segments)[0] == "media") {
    const auto q = req.target.find('?');
    return media(req, *segments, q == std::string::npos ? std::string() : req.target.substr(q + 1), lock);
  }
  if (!path.starts_with(std::string(kApiBase) + "/")) return errorReply(404, "not_found");

  // The token is compared in constant time and never written anywhere.
  const std::string_view auth = req.header("Authorization");
  if (!auth.starts_with("Bearer ") || !constantTimeEqual(auth.substr(7), venue_.token)) {
    return errorReply(401, "unauthenticated");
  }
  // The prefix check above guarantees at least four segments, so these three exist.
  segments->erase(segments->begin(), segments->begin() + 3);  // "api", "v1", "engine"
  const bool opening = req.method == "POST" && segments->size() == 1 && (*segments)[0] == "sessions";
  // Before any session has opened, no session header is needed. Each POST /sessions replaces the
  // id, so requests carrying the previous engine's id are refused from then on.
  if (!opening && !sessionId_.empty() && !constantTimeEqual(trim(req.header("X-Engine-Session")), sessionId_)) {
    return errorReply(401, "invalid_session");
  }
  return engineApi(req, *segments);
}

// Called from route with mu_ held. seg is relative to the engine base. A known path used with the
// wrong method gets 405, and an unknown path gets 404.
HttpResponse Simulator::engineApi(const HttpRequest& req, const std::vector<std::string>& seg) {
  const std::string& m = req.method;
  auto body = [&]() { return Json::parse(req.body, nullptr, false); };

  if (seg.size() == 1 && seg[0] == "sessions") {
    if (m != "POST") return errorReply(405, "method_not_allowed");
    Json request = body();
    if (request.is_discarded() || !request.is_object()) return errorReply(400, "invalid_json");
    sessionId_ = "sess-" + randomHex(12);
    // A new engine process: what the previous one reported says nothing about this one.
    for (auto& [zone, r] : replay_) r.lastState.clear();
    sessions_.push_back(Json{{"session_id", sessionId_},
                             {"opened_at", formatRFC3339(now())},
                             {"capabilities", request.value("capabilities", Json())},
                             {"engine_version", request.value("engine_version", Json())}});
    return envelope(Json{{"device_id", venue_.deviceId},
                         {"session_id", sessionId_},
                         {"heartbeat_interval_seconds", venue_.heartbeatIntervalSeconds},
                         {"poll_interval_seconds", venue_.pollIntervalSeconds},
                         {"websocket", venue_.websocket ? Json{{"url", "wss://" + origin_.substr(origin_.find("://") + 3)},
                                                               {"key", appKey_},
                                                               {"channel", channelName()}}
                                                        : Json()}});
  }
  if (seg.size() == 2 && seg[0] == "broadcasting" && seg[1] == "auth") {
    if (m != "POST") return errorReply(405, "method_not_allowed");
    return channelAuth(req);
  }
  if (seg.size() == 1 && seg[0] == "config") {
    if (m != "GET") return errorReply(405, "method_not_allowed");
    HttpResponse r;
    r.status = 200;
    // The body is built as text by servedConfig, which already contains the data envelope.
    r.body = std::make_shared<const std::string>(servedConfig());
    return r;
  }
  if (seg.size() == 1 && seg[0] == "commands") {
    if (m != "GET") return errorReply(405, "method_not_allowed");
    Json batch = Json::array();
    const Time served = now();
    // Every unconfirmed command goes out on every poll, in queue order, until a result confirms
    // it. fetchedAt records only the first fetch.
    for (CommandEntry& c : commands_) {
      if (c.confirmed) continue;
      batch.push_back(c.command);
      if (c.fetchedAt == kZeroTime) c.fetchedAt = served;
    }
    return envelope(batch);
  }
  if (seg.size() == 3 && seg[0] == "commands" && seg[2] == "result") {
    if (m != "PUT") return errorReply(405, "method_not_allowed");
    auto it = commandIndex_.find(seg[1]);
    // Results are looked up by command_id through commandIndex_, which stores each command's
    // position in commands_.
    if (it == commandIndex_.end()) return errorReply(404, "command_not_found");
    Json result = body();
    if (result.is_discarded() || !result.is_object()) return errorReply(400, "invalid_json");
    const Json outcome = result.value("outcome", Json());
    // "pending" stays inside the engine; the server only ever learns final outcomes.
    if (outcome != "succeeded" && outcome != "failed") return errorReply(422, "invalid_result", "outcome must be succeeded or failed");
    CommandEntry& entry = commands_[it->second];
    // resultAt keeps the time of the first result. Later PUTs append to results but do not move
    // it.
    if (entry.results.empty()) entry.resultAt = now();
    entry.confirmed = true;
    // Runs before the result is moved into the entry, because it reads the outcome.
    replayOnResultLocked(entry.command, result);
    entry.results.push_back(std::move(result));
    return envelope(Json::object());
  }
  if (seg.size() == 1 && seg[0] == "heartbeat") {
    if (m != "POST") return errorReply(405, "method_not_allowed");
    Json report = body();
    if (report.is_discarded() || !report.is_object()) return errorReply(400, "invalid_json");
    // Replay looks at each report before it is stored. It may queue a new play command, which the
    // engine then picks up on its next poll.
    replayOnReportLocked(report);
    heartbeats_.push_back(std::move(report));
    if (heartbeats_.size() > kHeartbeatsKept) heartbeats_.pop_front();
    ++heartbeatCount_;
    return envelope(Json::object());
  }
  return errorReply(404, "not_found");
}

// Each call uses a fresh serial, so every config fetch hands out new addresses. The HMAC covers
// the song id, media key, serial and expiry, joined by newlines, and media() recomputes it from
// the query. Expiry is the real clock plus the current lifetime.
std::string Simulator::songAddress(const std::string& songId, const std::string& mediaKey) {
  const std::int64_t serial = nextAddress_++;
  const std::int64_t expires = unixNow() + venue_.mediaLifetimeSeconds;
  const std::string signature =
      hmacSha256Hex(signingKey_, songId + "\n" + mediaKey + "\n" + std::to_string(serial) + "\n" + std::to_string(expires));
  // The song id is percent-encoded so it stays one path segment. The media key goes in unencoded.
  return origin_ + "/media/" + percentEncode(songId) + "/" + mediaKey + ".mp3?n=" + std::to_string(serial) +
         "&expires=" + std::to_string(expires) + "&signature=" + signature;
}

namespace {

// Uses the same dump options as jsonReply, so hand-built text matches what a full dump would
// produce.
std::string dumped(const Json& v) { return v.dump(-1, ' ', false, Json::error_handler_t::replace); }

// Appends `"key":` in the reply's form.
void appendKey(std::string& out, const std::string& key) {
  out += dumped(Json(key));
  out += ':';
}

}  // namespace

// A resolved song is written with song_id, audio_url, content_version and format first, followed
// by its other members. The internal file and media members are left out. A missing song_id
// becomes "", while at() throws when content_version or format is absent.
void Simulator::appendServedSong(std::string& out, const Json& song) {
  // Only songs the library resolved from a file; others are served as written.
  if (!song.is_object() || !song.contains("file") || !song.contains("media") || !song.at("media").is_string()) {
    out += dumped(song);
    return;
  }
  // The address is made of the origin, a percent-encoded identifier, hexadecimal and digits:
  // nothing in it needs escaping.
  out += "{\"song_id\":";
  out += dumped(song.value("song_id", Json("")));
  out += ",\"audio_url\":\"";
  out += songAddress(textOf(song, "song_id"), song.at("media").get_ref<const std::string&>());
  out += "\",\"content_version\":";
  out += dumped(song.at("content_version"));
  out += ",\"format\":";
  out += dumped(song.at("format"));
  for (const auto& [k, v] : song.items()) {
    if (k == "file" || k == "media" || k == "song_id" || k == "audio_url" || k == "content_version" || k == "format") {
      continue;
    }
    out += ',';
    appendKey(out, k);
    out += dumped(v);
  }
  out += '}';
}

// Only the songs array of each zone's playlist member is rewritten, through appendServedSong. A
// zone that is not an object, and every other member, is dumped unchanged.
std::string Simulator::servedConfig() {
  // Written straight as text, in the form a dump of the whole would take: a venue's zones may
  // hold 100,000 songs, and building and copying a tree of them took seconds.
  std::string out = "{\"data\":{\"profile\":" + dumped(Json(venue_.profile)) +
                    ",\"device_id\":" + dumped(Json(venue_.deviceId)) +
                    ",\"config_revision\":" + std::to_string(venue_.configRevision) + ",\"zones\":[";
  // About the size of the last reply: grown by doubling, 44 MB were copied over and over.
  out.reserve(servedSize_ + servedSize_ / 8);
  bool firstZone = true;
  for (const Json& zone : venue_.zones) {
    // std::exchange returns the old flag and clears it, so a comma goes before every zone but the
    // first. The same pattern is used for members and songs below.
    if (!std::exchange(firstZone, false)) out += ',';
    if (!zone.is_object()) {
      out += dumped(zone);
      continue;
    }
    out += '{';
    bool firstMember = true;
    for (const auto& [key, value] : zone.items()) {
      if (!std::exchange(firstMember, false)) out += ',';
      appendKey(out, key);
      const bool hasSongs =
          key == "playlist" && value.is_object() && value.contains("songs") && value.at("songs").is_array();
      if (!hasSongs) {
        out += dumped(value);
        continue;
      }
      out += '{';
      bool firstPlaylistMember = true;
      for (const auto& [plKey, plValue] : value.items()) {
        if (!std::exchange(firstPlaylistMember, false)) out += ',';
        appendKey(out, plKey);
        if (plKey != "songs") {
          out += dumped(plValue);
          continue;
        }
        out += '[';
        bool firstSong = true;
        for (const Json& song : plValue) {
          if (!std::exchange(firstSong, false)) out += ',';
          appendServedSong(out, song);
        }
        out += ']';
      }
      out += '}';
    }
    out += '}';
  }
  out += "]}}\n";
  // Remembered as the reservation hint for the next config reply.
  servedSize_ = out.size();
  return out;
}

// Checks run in this order: shape (404), method (405), numbers and signature (403), expiry (403),
// then the library (404). A held song then waits, and only a download that is served gets counted.
// Caller holds mu_ through lock.
HttpResponse Simulator::media(const HttpRequest& req, const std::vector<std::string>& seg, const std::string& query,
                              std::unique_lock<std::mutex>& lock) {
  // /media/<song_id>/<sha256>.mp3?n=<serial>&expires=<unix seconds>&signature=<hmac>
  if (seg.size() != 3 || !seg[2].ends_with(".mp3")) return errorReply(404, "not_found");
  if (req.method != "GET") return errorReply(405, "method_not_allowed");
  const std::string& songId = seg[1];
  const std::string mediaKey = seg[2].substr(0, seg[2].size() - 4);
  auto q = queryOf(query);
  // operator[] inserts an empty value for a missing member, and parseInt refuses empty text, so a
  // missing n or expires gives 403.
  const auto serial = parseInt(q["n"]);
  const auto expires = parseInt(q["expires"]);
  if (!serial || !expires) return errorReply(403, "invalid_signature");
  const std::string expected =
      hmacSha256Hex(signingKey_, songId + "\n" + mediaKey + "\n" + q["n"] + "\n" + q["expires"]);
  if (!constantTimeEqual(q["signature"], expected)) return errorReply(403, "invalid_signature");
  // An address expires when its time has passed, or when its serial is below expiredBelow_, which
  // POST /admin/media/expire moves up to the next serial to be issued.
  if (*expires <= unixNow() || *serial < expiredBelow_) return errorReply(403, "address_expired");
  auto bytes = library_.bytes(mediaKey);
  if (!bytes) return errorReply(404, "not_found");

  if (held_.contains(songId)) {
    // A held download counts as waiting only while its client waits for it: a client that
    // gave up (a load the engine cancelled) is noticed within a few looks and leaves the count,
    // so a test sees what the engine has in flight now, not what it once asked for. Looked at
    // once more on release, so a download given up before it is never served.
    ++waiting_[songId];
    bool gone = false;
    // Polls every 50 ms with mu_ released. adminHold and stop wake the wait early. The client
    // check runs first on every round, including once more after a release.
    for (;;) {
      if (req.clientGone && req.clientGone()) {
        gone = true;
        break;
      }
      if (stopping_ || !held_.contains(songId)) break;
      cv_.wait_for(lock, std::chrono::milliseconds(50));
    }
    // The entry is erased at zero, so adminState lists only songs that have clients waiting on
    // them.
    if (--waiting_[songId] == 0) waiting_.erase(songId);
    if (stopping_) return shuttingDown();
    if (gone) {
      // 499 with close, because the client is gone and the connection should not wait for another
      // request.
      HttpResponse r = errorReply(499, "client_closed_request");
      r.close = true;
      return r;
    }
    // Addresses may have been expired while the download waited: a real server would refuse
    // it when it finally serves it, and tests rely on that to make a pending load fail with 403.
    if (*expires <= unixNow() || *serial < expiredBelow_) return errorReply(403, "address_expired");
  }
  // Counts and the last-download time are updated only for downloads that are actually served.
  ++downloads_[songId];
  lastDownload_[songId] = now();
  HttpResponse r;
  r.contentType = "audio/mpeg";
  r.body = std::move(bytes);
  return r;
}

// ---- admin side ----------------------------------------------------------------------------

HttpResponse Simulator::handleAdmin(const HttpRequest& req) {
  const std::string path = pathOf(req.target);
  auto seg = segmentsOf(path);
  HttpResponse res;
  const std::string& m = req.method;
  // GET /admin/state needs no body. Every other route needs a JSON object, with an empty body
  // counting as {}, so DELETE faults and POST media/expire accept an empty body.
  auto dispatch = [&]() -> HttpResponse {
    if (!seg || seg->size() < 2 || (*seg)[0] != "admin") return errorReply(404, "not_found");
    const std::string& what = (*seg)[1];
    if (seg->size() == 2 && what == "state") {
      return m == "GET" ? adminState() : errorReply(405, "method_not_allowed");
    }
    auto body = parseObject(req.body);
    // PUT /admin/zones also takes a bare array of zones.
    if (!body && m == "PUT" && what == "zones") {
      Json arr = Json::parse(req.body, nullptr, false);
      // A bare array is wrapped as {"zones": [...]}, so adminPutZones sees a single shape.
      if (arr.is_array()) body = Json{{"zones", arr}};
    }
    if (!body) return errorReply(400, "invalid_json", "the body must be a JSON object");
    if (seg->size() == 2 && what == "commands" && m == "POST") return adminCommand(*body);
    if (seg->size() == 2 && what == "zones" && m == "PUT") return adminPutZones(*body);
    if (seg->size() == 3 && what == "zones" && m == "PATCH") return adminPatchZone((*seg)[2], *body);
    if (seg->size() == 2 && what == "faults" && m == "POST") return adminFault(*body);
    if (seg->size() == 2 && what == "faults" && m == "DELETE") {
      std::lock_guard lock(mu_);
      faults_.clear();
      return jsonReply(200, Json::object());
    }
    if (seg->size() == 3 && what == "media" && (*seg)[2] == "expire" && m == "POST") {
      std::lock_guard lock(mu_);
      // Counts the addresses issued since the last expiry: with nextAddress_ at 11 and
      // expiredBelow_ at 4, 7 addresses expire. The announcement prompts the engine to fetch
      // config again and get fresh addresses.
      const std::int64_t expired = nextAddress_ - expiredBelow_;
      expiredBelow_ = nextAddress_;
      announceLocked();
      return jsonReply(200, Json{{"expired", expired}});
    }
    if (seg->size() == 3 && what == "media" && (*seg)[2] == "hold" && m == "POST") return adminHold(*body);
    if (what == "websocket" && ((seg->size() == 2 && m == "PATCH") || (seg->size() == 3 && m == "POST"))) {
      Json request = *body;
      // POST /admin/websocket/<action> passes its action in the "_action" member. PATCH with no
      // action changes the settings.
      if (seg->size() == 3) request["_action"] = (*seg)[2];
      return adminWebSocket(request);
    }
    if (seg->size() == 3 && what == "media" && (*seg)[2] == "lifetime" && m == "PUT") return adminLifetime(*body);
    if (seg->size() == 2 && what == "replay" && m == "PUT") return adminReplay(*body);
    if (seg->size() == 2 && what == "clock" && m == "PUT") return adminClock(*body);
    return errorReply(404, "not_found");
  };
  res = dispatch();
  res.headers.emplace_back("Date", formatHTTPDate(serverNow()));
  // Only changes are logged, so tests that poll the state do not flood the log.
  if (m != "GET") log::printf("admin %s %s -> %d", m, path, res.status);
  return res;
}

// skewSeconds_ is atomic, so this is read without mu_. The skew shifts Date headers and default
// command expiries, not media expiry.
Time Simulator::serverNow() const { return now() + std::chrono::seconds(skewSeconds_.load()); }

HttpResponse Simulator::adminClock(const Json& body) {
  // 366 days, so the skew stays within ±31,622,400 seconds.
  constexpr std::int64_t kYear = 366LL * 24 * 3600;
  std::int64_t skew = 0;
  // The skew is stored as soon as it is valid. Replies and commands made afterwards carry the
  // shifted time.
  if (Error e = readInteger(body, "skew_seconds", -kYear, kYear, skew)) return errorReply(400, "invalid_request", e.text());
  skewSeconds_ = skew;
  return jsonReply(200, Json{{"skew_seconds", skew}});
}

// Takes a snapshot of all state under a single lock. Times that are still kZeroTime appear as
// null.
HttpResponse Simulator::adminState() {
  std::lock_guard lock(mu_);
  Json commands = Json::array();
  Json results = Json::object();
  Json times = Json::object();
  const auto stamp = [](Time t) { return t == kZeroTime ? Json() : Json(formatRFC3339(t)); };
  for (const CommandEntry& c : commands_) {
    Json entry = c.command;
    entry["confirmed"] = c.confirmed;
    commands.push_back(std::move(entry));
    // queueLocked puts a string command_id on every queued command, so at() finds one for every
    // entry.
    const std::string id = c.command.at("command_id").get<std::string>();
    if (!c.results.empty()) results[id] = c.results;
    times[id] = Json{{"queued_at", stamp(c.queuedAt)}, {"fetched_at", stamp(c.fetchedAt)}, {"result_at", stamp(c.resultAt)}};
  }
  Json requests = Json::object();
  for (const auto& [p, n] : requestCounts_) requests[p] = n;
  Json held = Json::array();
  for (const auto& s : held_) held.push_back(s);
  Json waiting = Json::object();
  for (const auto& [s, n] : waiting_) waiting[s] = n;
  Json downloads = Json::object();
  for (const auto& [s, n] : downloads_) downloads[s] = n;
  Json lastDownload = Json::object();
  for (const auto& [s, t] : lastDownload_) lastDownload[s] = formatRFC3339(t);
  Json faults = Json::array();
  for (const Fault& f : faults_) {
    faults.push_back(Json{{"path_prefix", f.pathPrefix}, {"status", f.status}, {"delay_ms", f.delayMs}, {"count", f.count}});
  }
  return jsonReply(200, Json{{"config", Json{{"profile", venue_.profile},
                                             {"device_id", venue_.deviceId},
                                             {"config_revision", venue_.configRevision},
                                             {"zones", venue_.zones}}},
                             {"sessions", sessions_},
                             {"session_id", sessionId_.empty() ? Json() : Json(sessionId_)},
                             {"commands", commands},
                             {"results", results},
                             {"command_times", times},
                             {"heartbeats", Json(heartbeats_)},
                             {"heartbeat_count", heartbeatCount_},
                             {"requests", requests},
                             {"tls_attempts", tlsAttempts_},
                             {"tls_connections", tlsConnections_},
                             {"tls_failures", tlsFailures_},
                             {"faults", faults},
                             {"delayed", delayed_},  // lets a test wait until a delay holds a request
                             {"replay", Json{{"zones", Json(replayZones_)}, {"queued", replayQueued_}}},
                             {"websocket", Json{{"enabled", venue_.websocket},
                                                {"key", appKey_},
                                                {"channel", channelName()},
                                                {"activity_timeout", activityTimeout_},
                                                {"refuse_subscriptions", refuseSubscriptions_},
                                                {"answer_pings", answerPings_},
                                                {"connections", ws_.size()},
                                                {"subscribed", std::count_if(ws_.begin(), ws_.end(), [&](const auto& c) {
                                                   // Counts only the connections subscribed to this
                                                   // device's own channel, which is the channel
                                                   // announcements go to.
                                                   return c.second.channels.contains(channelName());
                                                 })},
                                                {"connections_total", wsTotal_},
                                                {"subscriptions_total", wsSubscriptions_},
                                                {"pings", wsPings_},
                                                {"pongs", wsPongs_},
                                                {"announcements", wsAnnouncements_}}},
                             {"media", Json{{"lifetime_seconds", venue_.mediaLifetimeSeconds},
                                            {"addresses_issued", nextAddress_ - 1},
                                            {"held", held},
                                            {"waiting", waiting},
                                            {"downloads", downloads},
                                            {"last_download", lastDownload}}}});
}

// Input is checked before the lock. zone_id and action are required. song_id and command_id are
// optional, and command_id must be non-empty. expires_in_seconds defaults to 60 within ±1 year,
// and config_revision defaults to the current revision.
HttpResponse Simulator::adminCommand(const Json& body) {
  auto text = [&](const char* name) -> std::optional<std::string> {
    auto it = body.find(name);
    if (it == body.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  const auto zoneId = text("zone_id");
  const auto action = text("action");
  if (!zoneId || !action) return errorReply(400, "invalid_request", "zone_id and action are required texts");
  if (body.contains("song_id") && !body.at("song_id").is_string()) return errorReply(400, "invalid_request", "song_id must be text");
  if (body.contains("command_id") && (!body.at("command_id").is_string() || body.at("command_id").get<std::string>().empty())) {
    return errorReply(400, "invalid_request", "command_id must be a non-empty text");
  }
  std::int64_t expiresIn = 60;
  constexpr std::int64_t kYear = 366LL * 24 * 3600;
  if (Error e = readInteger(body, "expires_in_seconds", -kYear, kYear, expiresIn)) return errorReply(400, "invalid_request", e.text());

  std::lock_guard lock(mu_);
  std::int64_t revision = venue_.configRevision;
  if (Error e = readInteger(body, "config_revision", std::numeric_limits<std::int64_t>::min(),
                            std::numeric_limits<std::int64_t>::max(), revision)) {
    return errorReply(400, "invalid_request", e.text());
  }
  // Read under the same lock that queueLocked runs under, so this matches the sequence it assigns.
  // The default id is then "cmd-<sequence>".
  const std::int64_t sequence = nextSequence_;
  const std::string id = body.contains("command_id") ? body.at("command_id").get<std::string>() : "cmd-" + std::to_string(sequence);
  // Refuses a command_id that is already in the index, including a given id that happens to equal
  // a generated one.
  if (commandIndex_.contains(id)) return errorReply(409, "duplicate_command", "a command with that command_id exists");

  Json cmd = {{"command_id", id}, {"zone_id", *zoneId}, {"config_revision", revision}, {"action", *action}};
  if (body.contains("song_id")) cmd["song_id"] = body.at("song_id");
  // "expires_at" given as is (null included) lets a test send a command the engine must count as expired.
  cmd["expires_at"] = body.contains("expires_at") ? body.at("expires_at")
                                                  : Json(formatRFC3339(serverNow() + std::chrono::seconds(expiresIn)));
  queueLocked(std::move(cmd));
  return jsonReply(200, Json{{"command_id", id}, {"sequence", sequence}});
}

// Gives the command the next sequence, puts command_id and sequence first, and records the entry's
// position in commandIndex_. The entry starts unconfirmed, with no results, queued now and never
// fetched. Caller holds mu_.
std::int64_t Simulator::queueLocked(Json cmd) {
  const std::int64_t sequence = nextSequence_++;
  // The members in the order the engine's Command record has them.
  Json ordered = {{"command_id", cmd.at("command_id")}, {"sequence", sequence}};
  for (const auto& [k, v] : cmd.items()) {
    if (k != "command_id") ordered[k] = v;
  }
  commandIndex_.emplace(ordered.at("command_id").get<std::string>(), commands_.size());
  commands_.push_back(CommandEntry{std::move(ordered), false, {}, now(), kZeroTime, kZeroTime});
  announceLocked();
  return sequence;
}

// Every name is validated before the set is replaced. Replay state of zones no longer listed is
// dropped, and an empty array turns replay off.
HttpResponse Simulator::adminReplay(const Json& body) {
  const auto zones = body.find("zones");
  if (zones == body.end() || !zones->is_array()) return errorReply(400, "invalid_request", "zones must be an array");
  std::set<std::string> next;
  for (const Json& z : *zones) {
    if (!z.is_string() || z.get<std::string>().empty()) return errorReply(400, "invalid_request", "zones must be texts");
    next.insert(z.get<std::string>());
  }
  std::lock_guard lock(mu_);
  replayZones_ = std::move(next);
  std::erase_if(replay_, [&](const auto& entry) { return !replayZones_.contains(entry.first); });
  return jsonReply(200, Json{{"zones", Json(replayZones_)}});
}

// When a replayed zone goes from playing to stopped, the song it played is queued to play again.
// The same happens after a failed replay once the zone is stopped or in error. For example,
// reports playing s1 then stopped queue replay-<tag>-0, playing s1.
void Simulator::replayOnReportLocked(const Json& report) {
  if (replayZones_.empty() || !report.contains("zones") || !report.at("zones").is_array()) return;
  for (const Json& z : report.at("zones")) {
    if (!z.is_object()) continue;
    const std::string zone = textOf(z, "zone_id");
    if (!replayZones_.contains(zone)) continue;
    const std::string state = textOf(z, "state");
    ReplayZone& r = replay_[zone];
    // A playing report resets the song, the failure count and the retry flag, so a zone that
    // recovers gets five fresh attempts.
    if (state == "playing") {
      r.song = textOf(z, "song_id");
      r.failures = 0;
      r.retry = false;
    }
    // Requires the previous report to have been playing. lastState is cleared when a session
    // opens, so the first report from a new engine never counts as an end.
    const bool ended = r.lastState == "playing" && state == "stopped";
    const bool failedBefore = r.retry && (state == "stopped" || state == "error");
    r.lastState = state;
    // Gives up after five failed replays until the zone is seen playing again.
    if (!(ended || failedBefore) || r.song.empty() || r.failures >= 5) continue;
    // Whatever the server already asked of the zone comes first.
    const bool outstanding = std::any_of(commands_.begin(), commands_.end(), [&](const CommandEntry& c) {
      return !c.confirmed && c.command.value("zone_id", Json()) == zone;
    });
    if (outstanding) continue;
    // The retry flag is cleared, so each failed replay leads to one retry at most.
    r.retry = false;
    ++replayQueued_;
    queueLocked(Json{{"command_id", "replay-" + replayTag_ + "-" + std::to_string(replayNext_++)},
                     {"zone_id", zone},
                     {"config_revision", venue_.configRevision},
                     {"action", "play"},
                     {"song_id", r.song},
                     {"expires_at", formatRFC3339(serverNow() + std::chrono::seconds(60))}});
  }
}

// Only a failed outcome of a command whose id starts with "replay-" counts, and only for a zone
// still in replay_. It arms the retry that replayOnReportLocked acts on.
void Simulator::replayOnResultLocked(const Json& command, const Json& result) {
  const std::string id = textOf(command, "command_id");
  if (!id.starts_with("replay-") || result.value("outcome", Json()) != "failed") return;
  auto it = replay_.find(textOf(command, "zone_id"));
  if (it == replay_.end()) return;
  it->second.retry = true;
  ++it->second.failures;
}

HttpResponse Simulator::adminPutZones(const Json& body) {
  // The library resolves the zones before the lock is taken. On failure its error text is returned
  // with 400.
  auto zones = library_.resolveZones(body.value("zones", Json()));
  if (!zones) return errorReply(400, "invalid_request", zones.error().text());
  std::lock_guard lock(mu_);
  venue_.zones = std::move(*zones);
  // Each change raises the revision, which the announcement carries to subscribers.
  ++venue_.configRevision;
  announceLocked();
  return jsonReply(200, Json{{"config_revision", venue_.configRevision}});
}

HttpResponse Simulator::adminPatchZone(const std::string& zoneId, const Json& body) {
  // Only these members may be patched. The playlist is resolved through the library. Members are
  // replaced whole in the first zone whose zone_id matches. The revision rises only when a zone
  // was found.
  static const std::set<std::string> kPatchable = {"name", "volume", "playlist", "output", "channel_mode"};
  for (const auto& [k, v] : body.items()) {
    if (!kPatchable.contains(k)) return errorReply(400, "invalid_request", "unknown member " + quote(k));
  }
  Json patch = body;
  if (body.contains("playlist")) {
    auto pl = library_.resolvePlaylist(body.at("playlist"));
    if (!pl) return errorReply(400, "invalid_request", pl.error().text());
    patch["playlist"] = std::move(*pl);
  }
  std::lock_guard lock(mu_);
  for (Json& zone : venue_.zones) {
    if (textOf(zone, "zone_id") != zoneId) continue;
    for (const auto& [k, v] : patch.items()) zone[k] = v;
    ++venue_.configRevision;
    announceLocked();
    return jsonReply(200, Json{{"config_revision", venue_.configRevision}});
  }
  return errorReply(404, "zone_not_found");
}

HttpResponse Simulator::adminFault(const Json& body) {
  Fault f;
  if (!body.contains("path_prefix") || !body.at("path_prefix").is_string()) {
    return errorReply(400, "invalid_request", "path_prefix is a required text");
  }
  f.pathPrefix = body.at("path_prefix").get<std::string>();
  std::int64_t status = 0, retry = 0;
  // status may be 0 to 599, delay_ms up to one hour, count 1 to 1,000,000, and retry_after any
  // non-negative number.
  for (Error e : {readInteger(body, "status", 0, 599, status), readInteger(body, "delay_ms", 0, 3600000, f.delayMs),
                  readInteger(body, "count", 1, 1000000, f.count),
                  readInteger(body, "retry_after", 0, std::numeric_limits<std::int64_t>::max(), retry)}) {
    if (e) return errorReply(400, "invalid_request", e.text());
  }
  // 0 means no status. Values from 1 to 199 are refused because they are not final replies.
  if (status != 0 && status < 200) return errorReply(400, "invalid_request", "status must be a final HTTP status (200 to 599)");
  if (status == 0 && f.delayMs == 0) return errorReply(400, "invalid_request", "give a status, a delay_ms or both");
  f.status = static_cast<int>(status);
  // Retry-After is sent only when given, and a value of 0 is sent too.
  if (body.contains("retry_after")) f.retryAfter = retry;
  f.code = body.contains("code") && body.at("code").is_string() ? body.at("code").get<std::string>() : "simulated_fault";
  if (body.contains("body")) {
    if (!body.at("body").is_string()) return errorReply(400, "invalid_request", "body must be text");
    f.body = body.at("body").get<std::string>();
  }
  std::lock_guard lock(mu_);
  faults_.push_back(std::move(f));
  return jsonReply(200, Json{{"faults", faults_.size()}});
}

// Holding a song adds it to held_ and releasing removes it. The notify wakes held downloads at
// once instead of after their next 50 ms look.
HttpResponse Simulator::adminHold(const Json& body) {
  if (!body.contains("song_id") || !body.at("song_id").is_string() || !body.contains("hold") || !body.at("hold").is_boolean()) {
    return errorReply(400, "invalid_request", "song_id (text) and hold (true or false) are required");
  }
  const std::string song = body.at("song_id").get<std::string>();
  {
    std::lock_guard lock(mu_);
    if (body.at("hold").get<bool>()) held_.insert(song);
    else held_.erase(song);
  }
  cv_.notify_all();
  return jsonReply(200, Json::object());
}

HttpResponse Simulator::adminLifetime(const Json& body) {
  std::int64_t seconds = 0;
  if (!body.contains("seconds")) return errorReply(400, "invalid_request", "seconds is required");
  // From 1 second to 10 years. Addresses already issued keep the expiry they were signed with.
  if (Error e = readInteger(body, "seconds", 1, 10LL * 365 * 24 * 3600, seconds)) return errorReply(400, "invalid_request", e.text());
  std::lock_guard lock(mu_);
  venue_.mediaLifetimeSeconds = seconds;
  return jsonReply(200, Json{{"lifetime_seconds", seconds}});
}

// ---- change notifications ------------------------------------------------------------------

namespace {

// The message holds event, channel only when non-empty, and data. Callers mostly pass data as a
// JSON string holding the object, as Pusher clients expect.
std::string pusherMessage(std::string_view event, const std::string& channel, const Json& data) {
  Json m = {{"event", event}};
  if (!channel.empty()) m["channel"] = channel;
  m["data"] = data;
  return m.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Data arrives as the object itself or as a JSON string holding it; Pusher clients send both.
Json dataOf(const Json& message) {
  auto it = message.find("data");
  if (it == message.end()) return Json::object();
  if (it->is_string()) {
    Json inner = Json::parse(it->get<std::string>(), nullptr, false);
    return inner.is_object() ? inner : Json::object();
  }
  return it->is_object() ? *it : Json::object();
}

}  // namespace

// Gives "<key>:<hex HMAC of socket_id:channel>", the Pusher private-channel form. channelAuth
// hands it out and wsMessage checks it.
std::string Simulator::channelSignature(const std::string& socketId, const std::string& channel) const {
  return appKey_ + ":" + hmacSha256Hex(appSecret_, socketId + ":" + channel);
}

// Counted as a request. nullopt lets the upgrade go ahead. Upgrades are accepted only as GET under
// /app/ while WebSocket is enabled, and refused with 404 otherwise.
std::optional<HttpResponse> Simulator::wsAccept(const HttpRequest& req) {
  const std::string path = pathOf(req.target);
  std::lock_guard lock(mu_);
  ++requestCounts_[path];
  if (!venue_.websocket || !path.starts_with("/app/") || req.method != "GET") {
    log::printf("%s %s (upgrade) -> 404", req.method, path);
    return errorReply(404, "not_found");
  }
  return std::nullopt;
}

// An id is returned even for a wrong key, so the transport's wsClose still pairs with it. Such a
// peer gets error 4001 and is dropped without being added to ws_.
std::uint64_t Simulator::wsOpen(const HttpRequest& req, WsPeer peer) {
  const std::string path = pathOf(req.target);
  auto seg = segmentsOf(path);
  std::lock_guard lock(mu_);
  const std::uint64_t id = nextWs_++;
  ++wsTotal_;
  if (!seg || seg->size() != 2 || (*seg)[1] != appKey_) {
    log::printf("websocket %s: unknown application key", path);
    peer.send(pusherMessage("pusher:error", "", Json{{"code", 4001}, {"message", "App key not in this app"}}));
    peer.drop();
    return id;
  }
  // The socket id is 1000 plus the connection id, a dot, then the first six characters of
  // randomHex(4): connection 1 gives "1001." and those characters.
  const std::string socketId = std::to_string(1000 + id) + "." + randomHex(4).substr(0, 6);
  peer.send(pusherMessage("pusher:connection_established", "",
                          Json(Json{{"socket_id", socketId}, {"activity_timeout", activityTimeout_}}.dump())));
  ws_.emplace(id, WsConnection{std::move(peer), socketId, {}});
  log::printf("websocket %d open (socket %s)", id, socketId);
  return id;
}

void Simulator::wsClose(std::uint64_t id) {
  std::lock_guard lock(mu_);
  if (ws_.erase(id)) log::printf("websocket %d closed", id);
}

void Simulator::wsMessage(std::uint64_t id, const std::string& text) {
  std::lock_guard lock(mu_);
  auto it = ws_.find(id);
  // Messages from a connection that is not registered, such as one refused for its key, are
  // ignored.
  if (it == ws_.end()) return;
  WsConnection& conn = it->second;
  Json message = Json::parse(text, nullptr, false);
  if (message.is_discarded() || !message.is_object() || !message.contains("event") || !message.at("event").is_string()) {
    // A malformed message gets error 4200, but the connection stays open.
    conn.peer.send(pusherMessage("pusher:error", "", Json{{"code", 4200}, {"message", "invalid message"}}));
    return;
  }
  const std::string event = message.at("event").get<std::string>();
  const Json data = dataOf(message);
  if (event == "pusher:ping") {
    ++wsPings_;
    // Pings are always counted. With answerPings_ off, no pong is sent, so a client sees a server
    // that went silent.
    if (answerPings_) conn.peer.send(pusherMessage("pusher:pong", "", Json("{}")));
  } else if (event == "pusher:pong") {
    ++wsPongs_;
  } else if (event == "pusher:subscribe") {
    const std::string channel = textOf(data, "channel");
    // The refusal fault applies to every channel and is checked before any signature.
    if (refuseSubscriptions_) {
      log::printf("websocket %d: subscription to %s refused (fault)", id, channel);
      conn.peer.send(pusherMessage("pusher:subscription_error", channel,
                                   Json(Json{{"type", "AuthError"}, {"error", "refused"}, {"status", 403}}.dump())));
      return;
    }
    // Private channels need the signature that /broadcasting/auth hands out for this socket.
    if (channel.starts_with("private-") &&
        !constantTimeEqual(textOf(data, "auth"), channelSignature(conn.socketId, channel))) {
      log::printf("websocket %d: subscription to %s with a wrong signature", id, channel);
      conn.peer.send(pusherMessage("pusher:error", "", Json{{"code", 4009}, {"message", "Connection is unauthorized"}}));
      return;
    }
    conn.channels.insert(channel);
    // Counts every successful subscribe, including repeats for a channel the connection already
    // has.
    ++wsSubscriptions_;
    conn.peer.send(pusherMessage("pusher_internal:subscription_succeeded", channel, Json("{}")));
  } else if (event == "pusher:unsubscribe") {
    conn.channels.erase(textOf(data, "channel"));
  }
}

// Caller holds mu_, and each send only posts to its connection. Only connections subscribed to
// this device's channel get the current config revision.
void Simulator::announceLocked() {
  const std::string channel = channelName();
  const std::string text =
      pusherMessage("engine.changed", channel, Json(Json{{"config_revision", venue_.configRevision}}.dump()));
  for (auto& [id, conn] : ws_) {
    if (!conn.channels.contains(channel)) continue;
    conn.peer.send(text);
    ++wsAnnouncements_;
  }
}

HttpResponse Simulator::channelAuth(const HttpRequest& req) {
  if (!venue_.websocket) return errorReply(404, "not_found");
  // Laravel takes the form encoding that browser clients send as well as JSON.
  std::string socketId, channel;
  Json j = Json::parse(req.body, nullptr, false);
  if (j.is_object()) {
    socketId = textOf(j, "socket_id");
    channel = textOf(j, "channel_name");
  } else {
    // A body that is not a JSON object is read as form encoding with the query parser.
    auto form = queryOf(req.body);
    socketId = form["socket_id"];
    channel = form["channel_name"];
  }
  const auto dot = socketId.find('.');
  // The socket id needs a dot with text on both sides, such as "1001.abc". Nothing here checks it
  // against open sockets.
  if (socketId.empty() || dot == std::string::npos || dot == 0 || dot + 1 == socketId.size()) {
    return errorReply(422, "invalid_socket_id");
  }
  // A device may listen to its own channel only.
  if (channel != channelName()) return errorReply(403, "forbidden_channel");
  return jsonReply(200, Json{{"auth", channelSignature(socketId, channel)}});
}

// The drop and send actions act on every registered connection. PATCH changes activity_timeout (1
// to 3600, used by connections opened later), refuse_subscriptions and answer_pings. Every member
// is validated before any of them is changed.
HttpResponse Simulator::adminWebSocket(const Json& body) {
  const std::string action = body.value("_action", std::string());
  std::lock_guard lock(mu_);
  if (action == "drop") {
    const std::size_t n = ws_.size();
    for (auto& [id, conn] : ws_) conn.peer.drop();
    return jsonReply(200, Json{{"dropped", n}});
  }
  if (action == "send") {
    if (!body.contains("message")) return errorReply(400, "invalid_request", "message is required");
    const Json& m = body.at("message");
    // A string message is sent word for word. Any other JSON is sent as its dump.
    const std::string text = m.is_string() ? m.get<std::string>() : m.dump();
    for (auto& [id, conn] : ws_) conn.peer.send(text);
    return jsonReply(200, Json{{"sent", ws_.size()}});
  }
  if (!action.empty()) return errorReply(404, "not_found");
  for (const auto& [k, v] : body.items()) {
    if (k != "activity_timeout" && k != "refuse_subscriptions" && k != "answer_pings") {
      return errorReply(400, "invalid_request", "unknown member " + quote(k));
    }
    if (k != "activity_timeout" && !v.is_boolean()) return errorReply(400, "invalid_request", k + " must be true or false");
  }
  std::int64_t timeout = activityTimeout_;
  if (Error e = readInteger(body, "activity_timeout", 1, 3600, timeout)) return errorReply(400, "invalid_request", e.text());
  activityTimeout_ = timeout;
  if (body.contains("refuse_subscriptions")) refuseSubscriptions_ = body.at("refuse_subscriptions").get<bool>();
  if (body.contains("answer_pings")) answerPings_ = body.at("answer_pings").get<bool>();
  return jsonReply(200, Json{{"activity_timeout", activityTimeout_},
                             {"refuse_subscriptions", refuseSubscriptions_},
                             {"answer_pings", answerPings_}});
}

}  // namespace lirato::devserver
