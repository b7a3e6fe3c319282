#pragma once
// The engine's only door to the management server's HTTPS API: address checks, TLS trust,
// the bearer token and session header on every request, the reply envelope, and error replies
// turned into APIError values for the runtime to judge (terminal says which are final).

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"
#include "control/records.hpp"
#include "control/server_clock.hpp"

namespace lirato::transport {
class Client;
}

namespace lirato::control {

// Payload of a non-2xx reply. Its error text is "engine API: HTTP <Status> (<Code>)".
struct APIError {
  std::int64_t Status = 0;
  std::string Code;                    // "code" of the reply's "error" object; empty when missing
  // The Retry-After header in whole seconds; 0 when missing or not a number. A number beyond the
  // longest wait reads as the longest wait: huge means "much later", never "now".
  std::chrono::seconds RetryAfter{0};
};

// True exactly when `err` is or wraps an APIError with a status from 400 to 499 other than 429.
bool terminal(const lirato::Error& err);

// Reply caps: data replies and error replies.
inline constexpr std::size_t kMaxReplyBytes = 8 * 1024 * 1024;
inline constexpr std::size_t kMaxErrorReplyBytes = 1024 * 1024;

class Client {
 public:
  // Checks the server address and the token and sets up TLS trust (ENGINE_CA_FILE adds its
  // certificates to the system's roots).
  static lirato::Result<std::unique_ptr<Client>> newClient(std::string_view server, std::string_view token);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  const std::string& base() const { return base_; }
  const std::string& session() const { return session_; }
  const std::string& profile() const { return profile_; }
  // Set by the runtime before the first request.
  void setProfile(std::string profile) { profile_ = std::move(profile); }
  // Told every line about the PC's clock against the server's (besides the log), from the
  // thread of the request that measured it. Set before the first request.
  void setClockNote(std::function<void(const std::string&)> note) { clockNote_ = std::move(note); }

  // Opens the session: announces the profile and the engine version; on success every later
  // request carries the session identifier.
  lirato::Result<Session> open(const Context& ctx, std::string_view version);
  lirato::Result<Config> configuration(const Context& ctx);
  lirato::Result<std::vector<Command>> commands(const Context& ctx);
  lirato::Error confirm(const Context& ctx, std::string_view commandID, const Result& result);
  lirato::Error heartbeat(const Context& ctx, const Report& report);
  // The signature for a private notification channel ("auth" of the reply; no envelope).
  lirato::Result<std::string> authorizeChannel(const Context& ctx, std::string_view socketID,
                                               std::string_view channelName);

  // The one exchange under every operation. `body` (when given) is sent as JSON and a line
  // feed; `target` (when given) decodes the reply, from its "data" member when `envelope`.
  using Target = std::function<lirato::Error(const nlohmann::json&)>;
  lirato::Error request(const Context& ctx, std::string_view method, std::string_view path, const Json* body,
                        const Target* target, bool envelope);

  // The HTTP client underneath, so song downloads share its TLS trust and connections.
  std::shared_ptr<transport::Client> transportClient() const { return http_; }

  // Connections opened so far (reuse shows as a small number).
  std::uint64_t connectionsOpened() const;

  // The server's time, measured from the Date header of every reply (the session's first).
  const ServerClock& serverClock() const { return clock_; }

 private:
  Client() = default;
  // Logs why an exchange reached no reply (the TLS or socket library's own words), once until
  // an exchange gets through or the kind of failure changes; a cancelled one is not a failure.
  void noteUnreached(std::string_view method, std::string_view path, const lirato::Error& err);
  void noteReached();

  std::string base_;
  std::string token_;
  std::string session_;
  std::shared_ptr<transport::Client> http_;
  std::string profile_;

  ServerClock clock_;
  std::function<void(const std::string&)> clockNote_;
  std::mutex unreachedMu_;  // guards unreached_
  std::string unreached_;   // the kind of failure last logged; empty once an exchange got through
};

}  // namespace lirato::control
