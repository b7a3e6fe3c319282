#pragma once
// The engine's one HTTP(S) client, shared by the API client and the song downloads.
//
// What every exchange gets, whoever asks: the system's trusted roots plus the extra PEM roots
// handed in (added to the store, never replacing it), TLS 1.2 at least, no redirects followed
// (a 3xx reply comes back as it is), a time limit for the whole exchange, a cap on the body that
// is read, and cancellation through a Context that ends a transfer at once, also while it sits
// idle waiting for bytes. Connections are kept and reused across requests: each concurrent
// transfer takes one connection set of its own from a small pool, so no connection cache is
// ever used by two threads at once. The library behind it stays inside http.cpp.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"

namespace lirato::transport {

struct Header {
  std::string name;
  std::string value;
};

// Payload of every transport failure (found with errors::find<TransportError>): the request
// never produced a complete reply.
struct TransportError {
  enum class Kind { Cancelled, Timeout, Connect, TLS, Cut, Other };
  Kind kind = Kind::Other;
  std::string detail;  // the library's own wording, for logs
};

struct Options {
  // Extra trusted roots as PEM text (every certificate in it is added); empty for none.
  std::string extraRootsPEM;
  // Time limit of one whole exchange: connection, request, reply and body.
  std::chrono::milliseconds timeout{10000};
  // Idle connection sets kept for reuse between transfers.
  std::size_t keepIdle = 4;
};

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<Header> headers;
  std::string body;  // sent as is; empty sends no body
  // Overrides Options::timeout for this exchange when set.
  std::optional<std::chrono::milliseconds> timeout;
  // When set, the exchange also fails (a Timeout) once no byte of the reply has arrived for this
  // long, counted from the start; connecting may take no longer either. A large reply then gets
  // a long overall limit and still ends soon when the server stalls.
  std::optional<std::chrono::milliseconds> idleTimeout;
};

// Status line and headers of the final reply.
struct Head {
  long status = 0;
  std::vector<Header> headers;
  // The first header of that name (case-insensitive), if any.
  std::optional<std::string> header(std::string_view name) const;
};

struct Response {
  Head head;
  std::string body;
  bool truncated = false;  // the body went on past the cap; `body` holds the first cap bytes
};

// How a streamed exchange ended.
struct StreamEnd {
  Head head;
  bool stopped = false;  // a callback asked to stop before the body ended
};

class Client {
 public:
  // Fails when extraRootsPEM is not empty but holds no certificate.
  static Result<std::shared_ptr<Client>> create(Options opts);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Sends the request and reads at most `maxBody` bytes of the reply's body. A longer body is
  // cut at the cap (truncated = true) and the rest is not read.
  Result<Response> send(const Context& ctx, const Request& req, std::size_t maxBody);

  // Streams the reply: `onHead` sees the status and headers once, before any body byte;
  // `onData` sees the body piece by piece. Either returns false to stop the transfer, which
  // then ends without error with stopped = true.
  using HeadFn = std::function<bool(const Head&)>;
  using DataFn = std::function<bool(std::string_view)>;
  Result<StreamEnd> stream(const Context& ctx, const Request& req, const HeadFn& onHead, const DataFn& onData);

  // Connections opened so far by all transfers (for tests and benchmarks of reuse).
  std::uint64_t connectionsOpened() const;

  // Adds the extra roots this client trusts to the certificate store of an OpenSSL SSL_CTX
  // (passed untyped to keep OpenSSL out of this header), so that other TLS connections to the
  // same server (the change notifications' WebSocket) trust exactly what the API client does.
  void addExtraRoots(void* sslCtx) const;

  struct Impl;

 private:
  explicit Client(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Parts of an absolute URL, as the address checks need them. `host` has no brackets for IPv6.
struct URL {
  std::string scheme;  // lower case
  std::string user;
  std::string password;
  std::string host;
  std::string port;  // empty when not given
  std::string path;
  std::string query;
  std::string fragment;
  bool hasUser = false;
  bool hasQuery = false;
  bool hasFragment = false;
};
Result<URL> parseURL(std::string_view text);

// `text` percent-encoded as one path segment: every byte but ALPHA / DIGIT / "-" / "." / "_" /
// "~" becomes %XX, so a "/" cannot split the segment.
std::string escapePathSegment(std::string_view text);

}  // namespace lirato::transport
