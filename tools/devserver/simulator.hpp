#pragma once
// The management server as the engine meets it, plus the admin side that tests and demos use
// to drive it. All state lives here behind one mutex; the transport (server.cpp) only turns
// network messages into HttpRequest values and back, one thread per connection, so a request
// may block here (an injected delay, a held download) without stalling the others.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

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
  void noteTlsConnection();

  // Releases every request that waits (delays, held downloads) so that the process can stop.
  void stop();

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
  };

  HttpResponse route(const HttpRequest& req, const std::string& path, std::unique_lock<std::mutex>& lock);
  HttpResponse engineApi(const HttpRequest& req, const std::vector<std::string>& segments);
  HttpResponse media(const std::string& method, const std::vector<std::string>& segments, const std::string& query,
                     std::unique_lock<std::mutex>& lock);
  std::optional<Fault> takeFault(const std::string& path);

  HttpResponse adminState();
  HttpResponse adminCommand(const Json& body);
  HttpResponse adminPutZones(const Json& body);
  HttpResponse adminPatchZone(const std::string& zoneId, const Json& body);
  HttpResponse adminFault(const Json& body);
  HttpResponse adminHold(const Json& body);
  HttpResponse adminLifetime(const Json& body);

  Json servedConfig();
  std::string songAddress(const std::string& songId, const std::string& media);

  Venue venue_;
  SongLibrary& library_;
  const std::string signingKey_;  // per run: addresses from an earlier run never verify
  bool verbose_ = false;           // set before serving starts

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
  std::int64_t tlsConnections_ = 0;
  std::deque<Fault> faults_;
  std::int64_t delayed_ = 0;  // requests an injected delay holds right now
  std::int64_t nextAddress_ = 1;     // serial number carried by every song address
  std::int64_t expiredBelow_ = 1;    // addresses with a lower serial answer 403
  std::set<std::string> held_;       // song identifiers whose downloads wait
  std::map<std::string, std::int64_t> waiting_;    // downloads waiting per held song
  std::map<std::string, std::int64_t> downloads_;  // completed downloads per song
};

}  // namespace lirato::devserver
