#pragma once
// A real HTTPS server on 127.0.0.1 for tests of everything that talks HTTP: the API client, the
// song downloads. It makes its own test CA and a certificate for 127.0.0.1 and localhost, and
// writes the CA to a PEM file for ENGINE_CA_FILE. Replies are scripted per path prefix and can
// misbehave on purpose: status sequences, Retry-After, chunked or slow bodies, a Content-Length
// that lies, a body cut by a connection reset, redirects. It records every request it saw and
// counts the TLS connections it accepted.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lirato::testing {

struct SeenRequest {
  std::string method;
  std::string target;  // as sent: path and query, still percent-encoded
  std::string path;    // target without the query
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::size_t connection = 0;                                      // number of the connection it came on, from 1
  std::optional<std::string> header(std::string_view name) const;  // case-insensitive
};

struct Reply {
  enum class Framing {
    Length,   // Content-Length (the true size unless announcedLength says otherwise)
    Chunked,  // Transfer-Encoding: chunked
    Close,    // no length: the body ends when the connection closes
  };

  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  Framing framing = Framing::Length;
  std::optional<std::size_t> announcedLength;  // a Content-Length other than the body's size
  std::optional<std::size_t> resetAfter;       // send this many body bytes, then reset the connection
  std::size_t pieceSize = 0;                   // body written in pieces of this size (0: at once)
  std::chrono::milliseconds pieceDelay{0};     // pause before each piece (a slow body)
  std::chrono::milliseconds headDelay{0};      // pause before the status line (a slow reply)
  bool closeAfter = false;                     // close the connection after this reply

  static Reply json(int status, std::string body);
  static Reply text(int status, std::string body = "");  // no Content-Type
  static Reply redirect(int status, std::string location);
  Reply& header(std::string name, std::string value);
};

class HttpsTestServer {
 public:
  struct Options {
    bool tls = true;  // false: plain HTTP on the same terms
  };

  HttpsTestServer();
  explicit HttpsTestServer(Options opts);
  ~HttpsTestServer();
  HttpsTestServer(const HttpsTestServer&) = delete;
  HttpsTestServer& operator=(const HttpsTestServer&) = delete;

  int port() const;
  std::string url() const;  // "https://127.0.0.1:PORT" (or http)
  const std::filesystem::path& caFile() const;
  const std::string& caPEM() const;

  // Requests whose path starts with `prefix` get these replies in order; the last one repeats.
  // The longest matching prefix wins; a path nothing matches gets 404.
  void script(std::string prefix, std::vector<Reply> replies);
  // Requests whose path starts with `prefix` get what `fn` answers (called on the server's thread).
  void handle(std::string prefix, std::function<Reply(const SeenRequest&)> fn);

  std::vector<SeenRequest> requests() const;
  // Waits until at least `n` requests were seen; false on timeout.
  bool waitForRequests(std::size_t n, std::chrono::milliseconds timeout) const;
  std::size_t connectionsAccepted() const;  // TLS handshakes completed (plain: connections)
  void clearRequests();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace lirato::testing
