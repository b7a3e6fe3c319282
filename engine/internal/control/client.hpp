#pragma once
// The engine's only door to the management server's HTTPS API: address checks, TLS trust,
// the bearer token and session header on every request, the reply envelope, and error replies
// turned into APIError values for the runtime to judge (terminal says which are final).

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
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
// The configuration alone may be far larger (a venue of 100,000 songs is about 44 MB): its cap,
// and its time limits: it fails when no byte arrives for the idle limit, or at the overall one.
inline constexpr std::size_t kMaxConfigReplyBytes = 64 * 1024 * 1024;
inline constexpr std::chrono::seconds kConfigIdleLimit{10};
inline constexpr std::chrono::minutes kConfigLimit{5};

// Payload of the error of a /config reply past kMaxConfigReplyBytes. The server was reached and
// answered: this is no network fault, and fetching it again changes nothing until the
// configuration changes on the server.
struct ConfigTooLarge {
  std::optional<std::uint64_t> Bytes;  // the length the reply announced; unknown without one
};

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
  // Told every note about the PC's clock against the server's (besides the log), from the
  // thread of the request that measured it. Set before the first request.
  void setClockNote(std::function<void(const ServerClock::Note&)> note) { clockNote_ = std::move(note); }

  // Opens the session: announces the profile and the engine version; on success every later
  // request carries the session identifier.
  lirato::Result<Session> open(const Context& ctx, std::string_view version);
  // The configuration, read up to kMaxConfigReplyBytes within its own time limits; a reply past
  // the cap fails with a ConfigTooLarge.
  lirato::Result<Config> configuration(const Context& ctx);
  // Tests shorten the configuration's time limits (kConfigIdleLimit, kConfigLimit).
  void setConfigTimeLimits(std::chrono::milliseconds idle, std::chrono::milliseconds total) {
    configIdle_ = idle;
    configTotal_ = total;
  }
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
  // What an exchange may read: the cap on a 2xx body, and time limits that replace the usual
  // ones when set (see transport::Request).
  struct Limits {
    std::size_t maxBytes = kMaxReplyBytes;
    std::optional<std::chrono::milliseconds> total;
    std::optional<std::chrono::milliseconds> idle;
  };
  // Sends the request; on a 2xx reply `text` holds its body when `wantBody` (else the body is
  // only drained). A body past the cap fails with `truncated` set and the head's length, if any.
  struct Exchanged {
    bool truncated = false;
    std::optional<std::uint64_t> length;  // Content-Length of the reply
  };
  lirato::Error exchange(const Context& ctx, std::string_view method, std::string_view path, const Json* body,
                         bool wantBody, const Limits& limits, std::string& text, Exchanged& seen);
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
  std::function<void(const ServerClock::Note&)> clockNote_;
  std::chrono::milliseconds configIdle_ = kConfigIdleLimit;
  std::chrono::milliseconds configTotal_ = kConfigLimit;
  std::mutex unreachedMu_;  // guards unreached_
  std::string unreached_;   // the kind of failure last logged; empty once an exchange got through
};

}  // namespace lirato::control
