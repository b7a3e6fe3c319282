#pragma once
// The management server as the engine meets it, plus the admin side that tests and demos use
// to drive it. All state lives here behind one mutex; the transport (server.cpp) only turns
// network messages into HttpRequest values and back, one thread per connection, so a request
// may block here (an injected delay, a held download) without stalling the others.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "http_types.hpp"
#include "venue.hpp"

namespace lirato::devserver {

class Simulator {
 public:
  // `library` must outlive the simulator; `venue.token` must not be empty.
  Simulator(Venue venue, SongLibrary& library);

  // The public origin of the HTTPS side ("https://127.0.0.1:P"), used in song addresses.
  void setOrigin(std::string origin);

  // Requests on the HTTPS side: the engine API under /api/v1/engine and song downloads.
  HttpResponse handleApi(const HttpRequest& req);
  // Requests on the plain-HTTP loopback side: /admin/...
  HttpResponse handleAdmin(const HttpRequest& req);

  // Also log the periodic requests that succeed (configuration, commands, heartbeats, songs).
  void setVerbose(bool verbose) { verbose_ = verbose; }

  // Counts a TLS connection whose handshake completed.
  void noteTlsAttempt();
  void noteTlsConnection();
  // A TLS handshake that failed; the reason is logged the first time it is seen, so a client
  // that cannot talk to the server shows why in the log.
  void noteTlsFailure(const std::string& reason);

  // Releases every request that waits (delays, held downloads) so that the process can stop.
  void stop();

  // ---- change notifications: the Pusher-protocol WebSocket at /app/{key} ----
  // A live WebSocket connection as the transport registers it. Both functions only queue work
  // for the connection's own thread, so they never block and may be called under the lock.
  struct WsPeer {
    std::function<void(std::string)> send;  // one text message
    std::function<void()> drop;             // ends the connection without a closing handshake
  };
  // An upgrade request on the HTTPS side: nullopt accepts it, otherwise the plain-HTTP refusal.
  std::optional<HttpResponse> wsAccept(const HttpRequest& req);
  // A connection that completed its upgrade: sends the connection message (or the error for
  // an unknown key, and drops it). Returns the identifier for the calls below.
  std::uint64_t wsOpen(const HttpRequest& req, WsPeer peer);
  void wsMessage(std::uint64_t id, const std::string& text);
  void wsClose(std::uint64_t id);

  const std::string& token() const { return venue_.token; }
  const std::string& deviceId() const { return venue_.deviceId; }

 private:
  struct Fault {
    std::string pathPrefix;
    int status = 0;  // 0: only delay, then answer normally
    std::optional<std::int64_t> retryAfter;
    std::int64_t delayMs = 0;
    std::int64_t count = 1;
    std::string code;
    std::optional<std::string> body;  // replaces the JSON error body when given
  };
  struct CommandEntry {
    Json command;
    bool confirmed = false;
    std::vector<Json> results;
    // When the command was queued, first handed out in a batch, and its first result arrived:
    // what a latency measurement splits a command's round trip by.
    Time queuedAt = kZeroTime, fetchedAt = kZeroTime, resultAt = kZeroTime;
  };

  HttpResponse route(const HttpRequest& req, const std::string& path, std::unique_lock<std::mutex>& lock);
  HttpResponse engineApi(const HttpRequest& req, const std::vector<std::string>& segments);
  HttpResponse media(const HttpRequest& req, const std::vector<std::string>& segments, const std::string& query,
                     std::unique_lock<std::mutex>& lock);
  std::optional<Fault> takeFault(const std::string& path);

  HttpResponse adminState();
  HttpResponse adminCommand(const Json& body);
  HttpResponse adminPutZones(const Json& body);
  HttpResponse adminPatchZone(const std::string& zoneId, const Json& body);
  HttpResponse adminFault(const Json& body);
  HttpResponse adminHold(const Json& body);
  HttpResponse adminLifetime(const Json& body);
  HttpResponse adminReplay(const Json& body);
  HttpResponse adminClock(const Json& body);
  // The server's own time: the real clock moved by the skew a test set.
  Time serverNow() const;

  // Queues `cmd` (without "sequence") as the next command and announces it; returns its sequence.
  std::int64_t queueLocked(Json cmd);
  // The replay policy: called with every heartbeat and every result received.
  void replayOnReportLocked(const Json& report);
  void replayOnResultLocked(const Json& command, const Json& result);

  HttpResponse channelAuth(const HttpRequest& req);
  HttpResponse adminWebSocket(const Json& body);
  // Sends "engine.changed" on the device's channel to every subscriber (after an admin change).
  void announceLocked();
  std::string channelName() const { return "private-engine." + venue_.deviceId; }
  std::string channelSignature(const std::string& socketId, const std::string& channel) const;

  // The /config reply's body: the venue with fresh signed song addresses.
  std::string servedConfig();
  std::size_t servedSize_ = 0;  // of the last /config reply (guarded like venue_)
  void appendServedSong(std::string& out, const Json& song);
  std::string songAddress(const std::string& songId, const std::string& media);

  Venue venue_;
  SongLibrary& library_;
  const std::string signingKey_;  // per run: addresses from an earlier run never verify
  bool verbose_ = false;           // set before serving starts

  std::atomic<std::int64_t> skewSeconds_{0};  // PUT /admin/clock; read by every reply
  mutable std::mutex mu_;  // guards everything below
  std::condition_variable cv_;
  bool stopping_ = false;
  std::string origin_;
  std::string sessionId_;  // the open session; empty before the first
  Json sessions_ = Json::array();
  std::int64_t nextSequence_ = 1;
  std::vector<CommandEntry> commands_;  // in sequence order
  std::map<std::string, std::size_t> commandIndex_;
  std::deque<Json> heartbeats_;  // the most recent ones, oldest first
  std::int64_t heartbeatCount_ = 0;
  std::map<std::string, std::int64_t> requestCounts_;  // by path without query
  std::int64_t tlsAttempts_ = 0;  // connections accepted on the HTTPS port
  std::int64_t tlsConnections_ = 0;
  std::int64_t tlsFailures_ = 0;
  std::set<std::string> tlsFailureReasons_;
  std::deque<Fault> faults_;
  std::int64_t delayed_ = 0;  // requests an injected delay holds right now
  std::int64_t nextAddress_ = 1;     // serial number carried by every song address
  std::int64_t expiredBelow_ = 1;    // addresses with a lower serial answer 403
  std::set<std::string> held_;       // song identifiers whose downloads wait
  std::map<std::string, std::int64_t> waiting_;    // downloads waiting per held song, clients still there
  std::map<std::string, std::int64_t> downloads_;  // completed downloads per song
  std::map<std::string, Time> lastDownload_;       // when the latest download per song was served

  // The replay policy (PUT /admin/replay): zones whose song is played again when it ends.
  struct ReplayZone {
    std::string lastState;  // as the current session last reported it; "" after a new session
    std::string song;       // the song it was last reported playing
    bool retry = false;     // a replay play failed: play again once the zone reports stopped
    int failures = 0;       // replay plays that failed in a row
  };
  std::set<std::string> replayZones_;
  std::map<std::string, ReplayZone> replay_;
  const std::string replayTag_;  // per run, so replay command identifiers never repeat across runs
  std::int64_t replayNext_ = 1;
  std::int64_t replayQueued_ = 0;

  struct WsConnection {
    WsPeer peer;
    std::string socketId;
    std::set<std::string> channels;
  };
  const std::string appKey_ = "lirato-devserver-key";
  const std::string appSecret_;  // per run; signs channel authorisations
  std::map<std::uint64_t, WsConnection> ws_;
  std::uint64_t nextWs_ = 1;
  std::int64_t activityTimeout_ = 30;  // announced to new connections
  bool refuseSubscriptions_ = false;
  bool answerPings_ = true;
  std::int64_t wsTotal_ = 0, wsSubscriptions_ = 0, wsPings_ = 0, wsPongs_ = 0, wsAnnouncements_ = 0;
};

}  // namespace lirato::devserver
