/*
 * Runs HTTP and HTTPS requests through libcurl and adds helpers to split and escape addresses.
 * Client::stream takes a pooled Slot, sets the request's options on its easy handle and drives the
 * multi handle in a poll loop, so a Context cancel or a quiet reply can end the transfer. The
 * header callback gathers lines into a Transfer. Its head goes to onHead just before the first
 * body bytes, or after a reply with no body, and each chunk then goes to onData. Either callback
 * returning false ends the transfer as a StreamEnd rather than an error. Client::send builds on
 * stream to collect a capped body, and extra PEM roots parsed in Client::create feed every TLS
 * handshake.
 */
#include "transport/http.hpp"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <mutex>
#include <stop_token>

namespace lirato::transport {

namespace {

// call_once makes whichever of Client::create and parseURL runs first do the process-wide libcurl
// setup, once, even when threads race to it.
void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Compares header names without case, byte by byte. The cast to unsigned char keeps tolower
// defined for bytes above 127. Strings of different lengths never match.
bool equalFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// libcurl hands over header lines with their line ending, so CR and LF are cut only from the back:
// " text/plain\r\n" becomes "text/plain".
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// The extra roots, parsed once and added to the store of every new TLS context.
struct Roots {
  std::vector<X509*> certs;
  Roots() = default;
  Roots(const Roots&) = delete;
  Roots& operator=(const Roots&) = delete;
  ~Roots() {
    for (X509* c : certs) X509_free(c);
  }
};

// Reads certificates in order until PEM_read_bio_X509 yields null, so a damaged block also ends
// the list. Client::create treats an empty list as a failure.
std::shared_ptr<Roots> loadRoots(const std::string& pem) {
  auto roots = std::make_shared<Roots>();
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (!bio) return roots;
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) roots->certs.push_back(cert);
  ERR_clear_error();  // the end of the text shows up as a "no start line" error
  BIO_free(bio);
  return roots;
}

// Has the shape libcurl expects for CURLOPT_SSL_CTX_FUNCTION and is called with each new SSL_CTX
// before its handshake. addExtraRoots calls it directly with no handle. Errors left by adding to
// the store are cleared so they do not surface in a later OpenSSL error check.
CURLcode addRoots(CURL*, void* sslctx, void* userdata) {
  auto* roots = static_cast<Roots*>(userdata);
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslctx));
  if (!store) return CURLE_SSL_CERTPROBLEM;
  for (X509* cert : roots->certs) X509_STORE_add_cert(store, cert);  // a duplicate is harmless
  ERR_clear_error();
  return CURLE_OK;
}

// One connection set: a multi handle (it owns the connection cache) with its one easy handle.
// A slot is used by one transfer at a time.
struct Slot {
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  // Either init can return null. acquire discards such a slot, and the destructor skips null
  // handles.
  Slot() : multi(curl_multi_init()), easy(curl_easy_init()) {}
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;
  ~Slot() {
    if (easy) curl_easy_cleanup(easy);
    if (multi) curl_multi_cleanup(multi);
  }
};

// Per-request state that both callbacks reach through their userdata pointer. It lives on stream's
// stack and points at stream's own callback arguments, so it is valid only during that call.
struct Transfer {
  CURL* easy = nullptr;
  const Client::HeadFn* onHead = nullptr;
  const Client::DataFn* onData = nullptr;
  Head head;
  bool headDelivered = false;
  bool stopped = false;
  // When the last byte of the reply (head or body) arrived; the start until one does.
  std::chrono::steady_clock::time_point lastByte = std::chrono::steady_clock::now();

  // Sets headDelivered first so the head goes out at most once. It reads the final status from
  // libcurl, and an empty onHead accepts every reply.
  bool deliverHead() {
    headDelivered = true;
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    head.status = status;
    return !*onHead || (*onHead)(head);
  }
};

// Called for every header line, including status lines and the blank line that ends the head. A
// line with no colon adds nothing, and returning the full count keeps libcurl going.
size_t onHeaderLine(char* data, size_t size, size_t count, void* userdata) {
  auto* t = static_cast<Transfer*>(userdata);
  t->lastByte = std::chrono::steady_clock::now();
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    t->head.headers.clear();  // a new reply (after an interim 1xx) starts over
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    t->head.headers.push_back({std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1)))});
  }
  return size * count;
}

// The first body chunk delivers the head first, so onHead sees the final reply's headers before
// any byte of its body.
size_t onBody(char* data, size_t size, size_t count, void* userdata) {
  auto* t = static_cast<Transfer*>(userdata);
  const size_t n = size * count;
  t->lastByte = std::chrono::steady_clock::now();
  if (!t->headDelivered && !t->deliverHead()) {
    t->stopped = true;
    return 0;  // any short count makes the library end the transfer
  }
  if (*t->onData && !(*t->onData)(std::string_view(data, n))) {
    t->stopped = true;
    return 0;
  }
  return n;
}

// The user-facing text depends only on the kind, while libcurl's own detail travels in the
// TransportError payload.
Error transferError(TransportError::Kind kind, std::string detail) {
  const char* text = "fallo de transferencia HTTP";
  switch (kind) {
    case TransportError::Kind::Cancelled:
      text = "transferencia cancelada";
      break;
    case TransportError::Kind::Timeout:
      text = "tiempo de espera agotado";
      break;
    case TransportError::Kind::Connect:
      text = "sin conexión con el servidor";
      break;
    case TransportError::Kind::TLS:
      text = "fallo de TLS con el servidor";
      break;
    case TransportError::Kind::Cut:
      text = "respuesta incompleta del servidor";
      break;
    case TransportError::Kind::Other:
      break;
  }
  return Error::withPayload(text, TransportError{kind, std::move(detail)});
}

// Sorts libcurl results into the kinds callers act on, e.g. CURLE_PEER_FAILED_VERIFICATION becomes
// TLS. Any code not listed becomes Other.
TransportError::Kind kindOf(CURLcode code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return TransportError::Kind::Timeout;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
      return TransportError::Kind::Connect;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_USE_SSL_FAILED:
      return TransportError::Kind::TLS;
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_HTTP2_STREAM:
    case CURLE_BAD_CONTENT_ENCODING:
      return TransportError::Kind::Cut;
    default:
      return TransportError::Kind::Other;
  }
}

}  // namespace

struct Client::Impl {
  Options opts;
  std::shared_ptr<Roots> roots;  // null when no extra roots were given
  bool schannel = false;         // libcurl speaks TLS through Windows' Schannel, not OpenSSL
  // Sum of the new connections that libcurl reports for each transfer; a transfer that reused a
  // cached connection adds 0.
  std::atomic<std::uint64_t> connects{0};

  std::mutex mu;                            // guards idle
  std::vector<std::unique_ptr<Slot>> idle;  // connection sets free for the next transfer

  // Reuses the slot released last. Otherwise it builds a new one outside the lock and returns null
  // when libcurl could not make its handles.
  std::unique_ptr<Slot> acquire() {
    {
      std::lock_guard lock(mu);
      if (!idle.empty()) {
        auto slot = std::move(idle.back());
        idle.pop_back();
        return slot;
      }
    }
    auto slot = std::make_unique<Slot>();
    if (!slot->multi || !slot->easy) return nullptr;
    return slot;
  }

  // Keeps at most opts.keepIdle slots. A slot beyond that is destroyed here, which closes its
  // cached connections; with keepIdle 0 none are kept.
  void release(std::unique_ptr<Slot> slot) {
    std::lock_guard lock(mu);
    if (idle.size() < opts.keepIdle) idle.push_back(std::move(slot));
  }
};

// Returns the first header whose name matches without case, so a repeated header yields only its
// first value.
std::optional<std::string> Head::header(std::string_view name) const {
  for (const Header& h : headers) {
    if (equalFold(h.name, name)) return h.value;
  }
  return std::nullopt;
}

Client::Client(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Client::~Client() = default;

// An empty PEM text means no extra roots, while a non-empty text with no certificate fails. The
// TLS backend name reported by libcurl decides the Schannel path.
Result<std::shared_ptr<Client>> Client::create(Options opts) {
  globalInit();
  auto impl = std::make_unique<Impl>();
  if (!opts.extraRootsPEM.empty()) {
    impl->roots = loadRoots(opts.extraRootsPEM);
    if (impl->roots->certs.empty()) return fail(Error("el texto PEM no contiene certificados"));
  }
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  impl->schannel = info && info->ssl_version && std::string_view(info->ssl_version).starts_with("Schannel");
  impl->opts = std::move(opts);
  return std::shared_ptr<Client>(new Client(std::move(impl)));
}

std::uint64_t Client::connectionsOpened() const { return impl_->connects.load(); }

// Lets other TLS code add the same roots to an OpenSSL SSL_CTX. It does nothing when no extra
// roots were given.
void Client::addExtraRoots(void* sslCtx) const {
  if (impl_->roots) addRoots(nullptr, sslCtx, impl_->roots.get());
}

Result<StreamEnd> Client::stream(const Context& ctx, const Request& req, const HeadFn& onHead, const DataFn& onData) {
  if (ctx.done()) return fail(transferError(TransportError::Kind::Cancelled, "cancelled before start"));
  // A line break inside a header would let a value (a token, a session id from the server)
  // smuggle in headers of its own; such a request is never sent.
  for (const Header& h : req.headers) {
    // Checking name and value together covers both. The string_view has length 3 so the NUL byte
    // is searched too. An empty name is refused as well.
    if ((h.name + h.value).find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos || h.name.empty()) {
      return fail(transferError(TransportError::Kind::Other, "line break in header " + h.name));
    }
  }
  std::unique_ptr<Slot> slot = impl_->acquire();
  if (!slot) return fail(transferError(TransportError::Kind::Other, "no transfer handle"));
  CURL* easy = slot->easy;
  // Options are set afresh for every request; the reset keeps the live connections.
  curl_easy_reset(easy);

  Transfer t;
  t.easy = easy;
  t.onHead = &onHead;
  t.onData = &onData;
  char errbuf[CURL_ERROR_SIZE] = {0};

  // The request's timeout bounds the whole transfer and replaces the client's default.
  const auto timeout = req.timeout.value_or(impl_->opts.timeout);
  curl_slist* headers = nullptr;
  for (const Header& h : req.headers) headers = curl_slist_append(headers, (h.name + ": " + h.value).c_str());
  // No "Expect: 100-continue" round trip before larger bodies.
  headers = curl_slist_append(headers, "Expect:");

  // Redirects are not followed, so a 3xx comes back as the reply. Only http and https are allowed,
  // TLS is at least 1.2, and NOSIGNAL keeps libcurl's timeouts off signals in a threaded program.
  curl_easy_setopt(easy, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  // The connect limit is the smaller of the two limits: total 30000 ms and idle 5000 ms give 5000
  // ms to connect.
  const auto connectLimit = req.idleTimeout ? std::min(timeout, *req.idleTimeout) : timeout;
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connectLimit.count()));
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &onHeaderLine);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &onBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
  if (impl_->roots && impl_->schannel) {
    // Windows' own TLS has no OpenSSL context to add to: it takes the PEM roots as its CA
    // bundle (and then trusts those roots alone).
    curl_blob blob{impl_->opts.extraRootsPEM.data(), impl_->opts.extraRootsPEM.size(), CURL_BLOB_NOCOPY};
    // CURL_BLOB_NOCOPY makes libcurl read the text in place, which holds because Impl owns opts
    // for the client's life.
    curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &blob);
  } else if (impl_->roots) {
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &addRoots);
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, impl_->roots.get());
  }
  // A GET with a body, or any method other than GET, HEAD and POST, is sent through the POST
  // branch and renamed by CUSTOMREQUEST. A DELETE with no body goes out as DELETE with a
  // zero-length body.
  if (req.method == "GET" && req.body.empty()) {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  } else if (req.method == "HEAD") {
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, req.body.data());
    if (req.method != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  }

  CURLcode code = CURLE_OK;
  bool finished = false;
  bool cancelled = false;
  bool idle = false;
  curl_multi_add_handle(slot->multi, easy);
  {
    // A cancel wakes the poll below at once, even on a connection that is quiet.
    CURLM* multi = slot->multi;
    // If the token is already stopped, std::stop_callback runs the wakeup in its constructor; the
    // ctx.done() check below then ends the loop.
    std::stop_callback wake(ctx.token(), [multi] { curl_multi_wakeup(multi); });
    while (!finished) {
      int running = 0;
      curl_multi_perform(slot->multi, &running);
      int queued = 0;
      // Drains every queued message, but only the result for this easy handle ends the loop.
      while (CURLMsg* msg = curl_multi_info_read(slot->multi, &queued)) {
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) {
          code = msg->data.result;
          finished = true;
        }
      }
      if (finished) break;
      if (ctx.done()) {
        cancelled = true;
        break;
      }
      // The one-second cap makes the loop recheck cancellation even without a wakeup.
      int waitMs = 1000;
      if (req.idleTimeout) {
        // Woken in time to end a reply that stopped coming.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(t.lastByte + *req.idleTimeout -
                                                                                std::chrono::steady_clock::now());
        if (left.count() <= 0) {
          idle = true;
          break;
        }
        // With a 5000 ms idle limit and a last byte 4200 ms ago, left is 800 and the poll waits
        // 801 ms. The extra millisecond means the next pass finds left at or below 0 instead of
        // waking just short of it.
        waitMs = static_cast<int>(std::min<std::int64_t>(waitMs, left.count() + 1));
      }
      curl_multi_poll(slot->multi, nullptr, 0, waitMs, nullptr);
    }
  }
  // Removing an unfinished transfer closes its connection; a finished one goes back to the cache.
  curl_multi_remove_handle(slot->multi, easy);
  // CURLINFO_NUM_CONNECTS counts only the connections this transfer opened. The max guards against
  // a negative value.
  long connects = 0;
  curl_easy_getinfo(easy, CURLINFO_NUM_CONNECTS, &connects);
  impl_->connects += static_cast<std::uint64_t>(std::max(0L, connects));
  // The list is unset before it is freed, so the reused handle keeps no pointer to freed memory.
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, nullptr);
  curl_slist_free_all(headers);
  // libcurl's error buffer is preferred because it is more specific than the generic text for the
  // code.
  std::string detail = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(code));
  // A reply without a body: its head is still due.
  if (!cancelled && code == CURLE_OK && !t.headDelivered && !t.deliverHead()) t.stopped = true;
  // The slot goes back even after a cancel or idle end; removing the unfinished transfer already
  // closed its connection, so the next use connects afresh.
  impl_->release(std::move(slot));

  // Cancel and idle come first, then a callback's stop. A stop makes libcurl report a write error,
  // so it is checked before code to become a normal end.
  if (cancelled) return fail(transferError(TransportError::Kind::Cancelled, "cancelled"));
  if (idle) {
    return fail(transferError(TransportError::Kind::Timeout,
                              "no data for " + std::to_string(req.idleTimeout->count()) + " ms"));
  }
  if (t.stopped) return StreamEnd{std::move(t.head), true};
  if (code != CURLE_OK) return fail(transferError(kindOf(code), std::move(detail)));
  return StreamEnd{std::move(t.head), false};
}

// On overflow it keeps the first maxBody bytes, sets truncated and stops the transfer, yet still
// returns the reply. With maxBody 10, chunks of 8 then 5 bytes keep 8 and then 2. The empty onHead
// accepts any status.
Result<Response> Client::send(const Context& ctx, const Request& req, std::size_t maxBody) {
  Response r;
  HeadFn onHead;
  DataFn onData = [&](std::string_view chunk) {
    const std::size_t room = maxBody - r.body.size();
    if (chunk.size() > room) {
      r.body.append(chunk.substr(0, room));
      r.truncated = true;
      return false;
    }
    r.body.append(chunk);
    return true;
  };
  auto end = stream(ctx, req, onHead, onData);
  if (!end) return fail(end.error());
  r.head = std::move(end->head);
  return r;
}

// CURLU_NON_SUPPORT_SCHEME lets schemes that libcurl does not speak through, so only the syntax is
// checked here. The scheme is lowercased and any user or password sets hasUser. Brackets are
// stripped from IPv6 hosts, so "[::1]" gives "::1", and parts that are absent stay empty.
Result<URL> parseURL(std::string_view text) {
  globalInit();
  CURLU* u = curl_url();
  if (!u) return fail(Error("dirección inválida"));
  const std::string copy(text);
  if (curl_url_set(u, CURLUPART_URL, copy.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    curl_url_cleanup(u);
    return fail(Error("dirección inválida"));
  }
  auto part = [&](CURLUPart which, std::string& out, unsigned flags = 0) {
    char* value = nullptr;
    if (curl_url_get(u, which, &value, flags) != CURLUE_OK || !value) return false;
    out = value;
    curl_free(value);
    return true;
  };
  URL url;
  part(CURLUPART_SCHEME, url.scheme);
  std::transform(url.scheme.begin(), url.scheme.end(), url.scheme.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  url.hasUser = part(CURLUPART_USER, url.user);
  if (part(CURLUPART_PASSWORD, url.password)) url.hasUser = true;
  part(CURLUPART_HOST, url.host);
  if (url.host.size() >= 2 && url.host.front() == '[' && url.host.back() == ']')
    url.host = url.host.substr(1, url.host.size() - 2);
  part(CURLUPART_PORT, url.port);
  part(CURLUPART_PATH, url.path);
  url.hasQuery = part(CURLUPART_QUERY, url.query);
  url.hasFragment = part(CURLUPART_FRAGMENT, url.fragment);
  curl_url_cleanup(u);
  return url;
}

// Percent-encodes every byte except A-Z, a-z, 0-9 and "-._~", with upper-case hex, so each UTF-8
// byte is encoded on its own. "a b/c" becomes "a%20b%2Fc", and the slash stays inside one segment.
std::string escapePathSegment(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

}  // namespace lirato::transport
