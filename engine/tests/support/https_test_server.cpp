/*
 * Serves scripted HTTP or HTTPS replies on a loopback port to client code under test. The
 * constructor builds the process-wide test identity, writes the CA file, binds an ephemeral port
 * and starts an acceptor thread, which hands each connection to its own worker thread running
 * serve. A worker completes the handshake, reads requests one by one, records each in the shared
 * list and wakes waiters, then asks replyFor for the longest-prefix route and sends it through
 * writeReply, which applies delays, framing, false lengths and resets. Routes, records, counters
 * and open sockets sit under one mutex. The destructor marks the server stopping, shuts every
 * socket to wake blocked threads, and joins the acceptor before the workers.
 */
#include "support/https_test_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

namespace lirato::testing {

namespace {

// Case-insensitive ASCII comparison with sizes checked first, so "Close" matches "close" but
// "closed" does not; the unsigned char cast keeps tolower defined for bytes above 127.
bool equalFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Dumps OpenSSL's error queue before throwing, so the library's own reason is not lost behind the
// short message.
[[noreturn]] void fatal(const char* what) {
  ERR_print_errors_fp(stderr);
  throw std::runtime_error(what);
}

EVP_PKEY* newKey() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  if (!key) fatal("EC key");
  return key;
}

// Issuer and subject both go into the context because the key identifier extensions read them.
// X509_add_ext stores its own copy, so the local extension is freed.
void addExt(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext) fatal("extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

X509* newCert(EVP_PKEY* key, const char* cn, X509* issuer, EVP_PKEY* issuerKey, long serial) {
  X509* cert = X509_new();
  // Version value 2 means an X.509 v3 certificate, which is required for any extensions.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 7L * 24 * 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Lirato tests"), -1, -1,
                             0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
  X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer) : name);
  X509* signer = issuer ? issuer : cert;
  if (!issuer) {
    addExt(cert, signer, NID_basic_constraints, "critical,CA:TRUE");
    addExt(cert, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    addExt(cert, signer, NID_subject_key_identifier, "hash");
  } else {
    addExt(cert, signer, NID_basic_constraints, "critical,CA:FALSE");
    addExt(cert, signer, NID_key_usage, "critical,digitalSignature,keyEncipherment");
    addExt(cert, signer, NID_ext_key_usage, "serverAuth");
    addExt(cert, signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    addExt(cert, signer, NID_subject_key_identifier, "hash");
    // keyid:always takes the issuer's subject key identifier, which the CA branch adds above.
    addExt(cert, signer, NID_authority_key_identifier, "keyid:always");
  }
  // The CA signs itself with its own key; a server certificate is signed with the CA's key.
  if (X509_sign(cert, issuer ? issuerKey : key, EVP_sha256()) == 0) fatal("sign");
  return cert;
}

std::string toPEM(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  // data points into the BIO's buffer, so it is copied into the string before the BIO is freed.
  const long n = BIO_get_mem_data(bio, &data);
  std::string pem(data, static_cast<std::size_t>(n));
  BIO_free(bio);
  return pem;
}

// One test CA and server certificate per test process: they are cheap but not free.
struct Identity {
  EVP_PKEY* caKey = nullptr;
  X509* ca = nullptr;
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  std::string caPEM;

  // Built once, on first use, through a thread-safe function-local static; the keys and
  // certificates are never freed and live as long as the process.
  static const Identity& get() {
    static const Identity id = [] {
      Identity i;
      i.caKey = newKey();
      i.ca = newCert(i.caKey, "Lirato Test CA", nullptr, nullptr, 1);
      i.key = newKey();
      i.cert = newCert(i.key, "127.0.0.1", i.ca, i.caKey, 2);
      i.caPEM = toPEM(i.ca);
      return i;
    }();
    return id;
  }
};

// Codes not listed get the generic phrase "Status", so the status line stays well-formed for any
// status a test scripts.
const char* reasonOf(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 204:
      return "No Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 307:
      return "Temporary Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 422:
      return "Unprocessable Entity";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 503:
      return "Service Unavailable";
    default:
      return "Status";
  }
}

// One accepted connection: plain socket or TLS over it.
struct Conn {
  int fd = -1;
  SSL* ssl = nullptr;

  // End of stream and errors both come back as -1 and never 0, so callers treat either as the end
  // of the connection.
  long readSome(char* buf, std::size_t n) {
    if (ssl) {
      const int got = SSL_read(ssl, buf, static_cast<int>(n));
      return got > 0 ? got : -1;
    }
    const ssize_t got = ::recv(fd, buf, n, 0);
    return got > 0 ? static_cast<long>(got) : -1;
  }

  // Loops because send and SSL_write may take only part of the data. MSG_NOSIGNAL turns a write to
  // a closed peer into an error instead of SIGPIPE.
  bool writeAll(std::string_view data) {
    while (!data.empty()) {
      long put = 0;
      if (ssl) {
        put = SSL_write(ssl, data.data(), static_cast<int>(data.size()));
      } else {
        put = static_cast<long>(::send(fd, data.data(), data.size(), MSG_NOSIGNAL));
      }
      if (put <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(put));
    }
    return true;
  }
};

}  // namespace

// With repeated headers the first match is returned.
std::optional<std::string> SeenRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (equalFold(k, name)) return v;
  }
  return std::nullopt;
}

Reply Reply::json(int status, std::string body) {
  Reply r;
  r.status = status;
  r.body = std::move(body);
  r.headers.emplace_back("Content-Type", "application/json");
  return r;
}

Reply Reply::text(int status, std::string body) {
  Reply r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

Reply Reply::redirect(int status, std::string location) {
  Reply r;
  r.status = status;
  r.headers.emplace_back("Location", std::move(location));
  return r;
}

Reply& Reply::header(std::string name, std::string value) {
  headers.emplace_back(std::move(name), std::move(value));
  return *this;
}

struct HttpsTestServer::Impl {
  Options opts;
  SSL_CTX* ctx = nullptr;
  int listenFd = -1;
  int port = 0;
  std::filesystem::path caFile;
  std::string caPEM;
  std::thread acceptor;

  // The condition variable serves both waitForRequests and pause, which must wake as soon as the
  // server stops.
  mutable std::mutex mu;  // guards everything below
  mutable std::condition_variable cv;
  bool stopping = false;
  std::set<int> openFds;
  std::vector<std::thread> workers;
  std::size_t accepted = 0;
  std::vector<SeenRequest> seen;
  // A route holds either a handler fn or a reply list with the index of the next reply to send.
  struct Route {
    std::vector<Reply> replies;
    std::size_t next = 0;
    std::function<Reply(const SeenRequest&)> fn;
  };
  std::map<std::string, Route> routes;

  // Pauses for `d` unless the server is stopping; false when it is.
  bool pause(std::chrono::milliseconds d) {
    std::unique_lock lock(mu);
    return !cv.wait_for(lock, d, [&] { return stopping; });
  }

  // Picks the longest matching prefix. With routes "/v1" and "/v1/songs", the path "/v1/songs/7"
  // gets "/v1/songs"; an empty prefix matches every path.
  Reply replyFor(const SeenRequest& req) {
    std::unique_lock lock(mu);
    Route* best = nullptr;
    std::size_t bestLen = 0;
    for (auto& [prefix, route] : routes) {
      if (req.path.starts_with(prefix) && (!best || prefix.size() >= bestLen)) {
        best = &route;
        bestLen = prefix.size();
      }
    }
    if (!best) return Reply::json(404, R"({"error":{"code":"not_found"}})");
    if (best->fn) {
      // The handler is copied and the lock released first, so a handler may call server methods
      // such as requests() without deadlocking on the mutex, and a slow handler does not block
      // other connections.
      auto fn = best->fn;
      lock.unlock();
      return fn(req);
    }
    // The index clamps at the last reply, so [503, 200] answers 503 once and 200 from then on.
    // script() refuses an empty list, so size() - 1 cannot wrap.
    Reply r = best->replies.at(std::min(best->next, best->replies.size() - 1));
    if (best->next < best->replies.size()) ++best->next;
    return r;
  }

  void acceptLoop() {
    for (;;) {
      const int fd = ::accept(listenFd, nullptr, nullptr);
      // A failed accept ends the loop only once the destructor has shut the listening socket; any
      // other failure is retried.
      if (fd < 0) {
        std::lock_guard lock(mu);
        if (stopping) return;
        continue;
      }
      // The stopping check and the insert share one lock with the destructor's shutdown pass, so
      // no connection is registered after that pass and left blocked.
      std::lock_guard lock(mu);
      if (stopping) {
        ::close(fd);
        return;
      }
      openFds.insert(fd);
      workers.emplace_back([this, fd] { serve(fd); });
    }
  }

  void serve(int fd) {
    Conn c;
    c.fd = fd;
    bool reset = false;
    std::size_t number = 0;
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (ctx) {
      c.ssl = SSL_new(ctx);
      SSL_set_fd(c.ssl, fd);
      if (SSL_accept(c.ssl) == 1) {
        std::lock_guard lock(mu);
        // Only completed handshakes are counted; a failed one closes without a number.
        number = ++accepted;
      } else {
        ERR_clear_error();
        finish(c, false);
        return;
      }
    } else {
      std::lock_guard lock(mu);
      number = ++accepted;
    }
    std::string buf;
    for (;;) {
      // buf carries bytes read past one request into the next, so pipelined requests on a
      // kept-alive connection are not lost.
      auto req = readRequest(c, buf);
      if (!req) break;
      req->connection = number;
      {
        std::lock_guard lock(mu);
        // The request is recorded before the reply goes out, so a test woken by waitForRequests
        // already sees it.
        seen.push_back(*req);
      }
      cv.notify_all();
      Reply r = replyFor(*req);
      bool close = false;
      if (!writeReply(c, r, reset, close) || reset || close) break;
      auto conn = req->header("Connection");
      if (conn && equalFold(*conn, "close")) break;
    }
    finish(c, reset);
  }

  // Without a reset, TLS sends close_notify for an orderly end.
  void finish(Conn& c, bool reset) {
    if (reset) {
      // Zero linger turns the close into a reset, as a dropped connection looks to the client.
      linger l{1, 0};
      ::setsockopt(c.fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    } else if (c.ssl) {
      SSL_shutdown(c.ssl);
    }
    if (c.ssl) SSL_free(c.ssl);
    // Clears this thread's OpenSSL error queue so failures from one connection do not leak into
    // later calls on the same thread.
    ERR_clear_error();
    std::lock_guard lock(mu);
    // Erase and close happen under the lock so the destructor never shuts down an fd number that
    // was closed and reused elsewhere.
    openFds.erase(c.fd);
    ::close(c.fd);
  }

  // Reads until the blank line, parses the request line and headers, then reads exactly
  // Content-Length body bytes (none without it). End of stream or a request line without two
  // spaces gives nullopt.
  static std::optional<SeenRequest> readRequest(Conn& c, std::string& buf) {
    char chunk[16384];
    std::size_t end;
    while ((end = buf.find("\r\n\r\n")) == std::string::npos) {
      const long n = c.readSome(chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buf.append(chunk, static_cast<std::size_t>(n));
    }
    SeenRequest req;
    std::string head = buf.substr(0, end);
    // Drops the head and its four delimiter bytes, keeping anything already read beyond it for the
    // body or the next request.
    buf.erase(0, end + 4);
    std::size_t lineEnd = head.find("\r\n");
    const std::string first = head.substr(0, lineEnd);
    const auto sp1 = first.find(' ');
    const auto sp2 = first.find(' ', sp1 + 1);
    if (sp1 == std::string::npos || sp2 == std::string::npos) return std::nullopt;
    req.method = first.substr(0, sp1);
    req.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
    // "/v1/songs?page=2" becomes "/v1/songs".
    req.path = req.target.substr(0, req.target.find('?'));
    std::size_t pos = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
    while (pos < head.size()) {
      std::size_t next = head.find("\r\n", pos);
      if (next == std::string::npos) next = head.size();
      const std::string line = head.substr(pos, next - pos);
      const auto colon = line.find(':');
      if (colon != std::string::npos) {
        std::string value = line.substr(colon + 1);
        // Leading spaces and tabs are trimmed; header lines without a colon are skipped.
        value.erase(0, value.find_first_not_of(" \t"));
        req.headers.emplace_back(line.substr(0, colon), value);
      }
      pos = next + 2;
    }
    std::size_t length = 0;
    if (auto cl = req.header("Content-Length")) length = static_cast<std::size_t>(std::stoull(*cl));
    while (buf.size() < length) {
      const long n = c.readSome(chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buf.append(chunk, static_cast<std::size_t>(n));
    }
    req.body = buf.substr(0, length);
    buf.erase(0, length);
    return req;
  }

  // Returns false when a write fails or the server starts stopping during a delay; reset and close
  // tell serve how to end the connection.
  bool writeReply(Conn& c, const Reply& r, bool& reset, bool& close) {
    if (r.headDelay.count() > 0 && !pause(r.headDelay)) return false;
    std::string head = "HTTP/1.1 " + std::to_string(r.status) + " " + reasonOf(r.status) + "\r\n";
    for (const auto& [k, v] : r.headers) head += k + ": " + v + "\r\n";
    switch (r.framing) {
      case Reply::Framing::Length:
        head += "Content-Length: " + std::to_string(r.announcedLength.value_or(r.body.size())) + "\r\n";
        break;
      case Reply::Framing::Chunked:
        head += "Transfer-Encoding: chunked\r\n";
        break;
      case Reply::Framing::Close:
        head += "Connection: close\r\n";
        break;
    }
    // After a lying length the stream is out of step: never reuse it.
    close = r.closeAfter || r.announcedLength.has_value() || r.framing == Reply::Framing::Close;
    // Close framing already added this header, so it is not repeated.
    if (close && r.framing != Reply::Framing::Close) head += "Connection: close\r\n";
    head += "\r\n";
    if (!c.writeAll(head)) return false;

    std::string body = r.body;
    if (r.framing == Reply::Framing::Chunked) {
      std::string encoded;
      // Each chunk holds pieceSize bytes, or the whole body when it is 0. Body "hello" with
      // pieceSize 2 encodes as "2\r\nhe\r\n2\r\nll\r\n1\r\no\r\n0\r\n\r\n"; an empty body yields
      // only the final chunk.
      const std::size_t step = r.pieceSize ? r.pieceSize : std::max<std::size_t>(body.size(), 1);
      for (std::size_t i = 0; i < body.size(); i += step) {
        const std::string piece = body.substr(i, step);
        char len[32];
        std::snprintf(len, sizeof len, "%zx\r\n", piece.size());
        encoded += len + piece + "\r\n";
      }
      encoded += "0\r\n\r\n";
      body = std::move(encoded);
    }
    std::size_t limit = body.size();
    // resetAfter counts bytes of the encoded body, framing included: 3 on the chunked example
    // above sends just "2\r\n" before the reset.
    if (r.resetAfter) {
      limit = std::min(limit, *r.resetAfter);
      reset = true;
    }
    // The write pieces use pieceSize too; the max with 1 keeps the step nonzero when the limit is
    // 0.
    const std::size_t step = r.pieceSize ? r.pieceSize : std::max<std::size_t>(limit, 1);
    for (std::size_t i = 0; i < limit; i += step) {
      if (r.pieceDelay.count() > 0 && !pause(r.pieceDelay)) return false;
      if (!c.writeAll(std::string_view(body).substr(i, std::min(step, limit - i)))) return false;
    }
    return true;
  }
};

HttpsTestServer::HttpsTestServer() : HttpsTestServer(Options{}) {}

HttpsTestServer::HttpsTestServer(Options opts) : impl_(std::make_unique<Impl>()) {
  ::signal(SIGPIPE, SIG_IGN);  // a client that hangs up mid-reply must not end the test program
  impl_->opts = opts;
  const Identity& id = Identity::get();
  impl_->caPEM = id.caPEM;
  // Without TLS the context stays null and serve skips the handshake, but the CA file is still
  // written.
  if (opts.tls) {
    impl_->ctx = SSL_CTX_new(TLS_server_method());
    // TLS 1.2 is the lowest protocol version the server accepts.
    SSL_CTX_set_min_proto_version(impl_->ctx, TLS1_2_VERSION);
    if (SSL_CTX_use_certificate(impl_->ctx, id.cert) != 1 || SSL_CTX_use_PrivateKey(impl_->ctx, id.key) != 1) {
      fatal("server certificate");
    }
  }
  // The process id plus a per-process counter keeps CA file names distinct across servers and
  // concurrent test programs.
  static std::atomic<int> counter{0};
  impl_->caFile = std::filesystem::temp_directory_path() /
                  ("lirato-test-ca-" + std::to_string(::getpid()) + "-" + std::to_string(++counter) + ".pem");
  std::ofstream(impl_->caFile) << id.caPEM;

  impl_->listenFd = ::socket(AF_INET, SOCK_STREAM, 0);
  const int one = 1;
  ::setsockopt(impl_->listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free port, read back through getsockname.
  addr.sin_port = 0;
  if (::bind(impl_->listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(impl_->listenFd, 64) != 0) {
    throw std::runtime_error("listen failed");
  }
  socklen_t len = sizeof addr;
  ::getsockname(impl_->listenFd, reinterpret_cast<sockaddr*>(&addr), &len);
  impl_->port = ntohs(addr.sin_port);
  // The acceptor starts last, once the port, context and CA file are ready.
  impl_->acceptor = std::thread([this] { impl_->acceptLoop(); });
}

HttpsTestServer::~HttpsTestServer() {
  {
    std::lock_guard lock(impl_->mu);
    impl_->stopping = true;
    // Shutting the sockets down wakes every blocked accept and read.
    ::shutdown(impl_->listenFd, SHUT_RDWR);
    for (int fd : impl_->openFds) ::shutdown(fd, SHUT_RDWR);
  }
  impl_->cv.notify_all();
  // The acceptor is joined first so no worker can be added afterwards; the workers are then moved
  // out and joined without the lock, since each takes it in finish.
  impl_->acceptor.join();
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(impl_->mu);
    workers.swap(impl_->workers);
  }
  for (auto& w : workers) w.join();
  ::close(impl_->listenFd);
  if (impl_->ctx) SSL_CTX_free(impl_->ctx);
  std::error_code ec;
  // A failure to delete the CA file is ignored.
  std::filesystem::remove(impl_->caFile, ec);
}

int HttpsTestServer::port() const { return impl_->port; }
std::string HttpsTestServer::url() const {
  return std::string(impl_->opts.tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(impl_->port);
}
const std::filesystem::path& HttpsTestServer::caFile() const { return impl_->caFile; }
const std::string& HttpsTestServer::caPEM() const { return impl_->caPEM; }

void HttpsTestServer::script(std::string prefix, std::vector<Reply> replies) {
  if (replies.empty()) throw std::invalid_argument("script needs at least one reply");
  std::lock_guard lock(impl_->mu);
  impl_->routes[std::move(prefix)] = Impl::Route{std::move(replies), 0, nullptr};
}

void HttpsTestServer::handle(std::string prefix, std::function<Reply(const SeenRequest&)> fn) {
  std::lock_guard lock(impl_->mu);
  impl_->routes[std::move(prefix)] = Impl::Route{{}, 0, std::move(fn)};
}

std::vector<SeenRequest> HttpsTestServer::requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->seen;
}

// Counts requests recorded since the last clearRequests.
bool HttpsTestServer::waitForRequests(std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mu);
  return impl_->cv.wait_for(lock, timeout, [&] { return impl_->seen.size() >= n; });
}

std::size_t HttpsTestServer::connectionsAccepted() const {
  std::lock_guard lock(impl_->mu);
  return impl_->accepted;
}

// Route positions and the connection count are left as they are.
void HttpsTestServer::clearRequests() {
  std::lock_guard lock(impl_->mu);
  impl_->seen.clear();
}

}  // namespace lirato::testing
