// Verified HTTPS download: one attempt (download) and the retry schedule with the digest check
// (HTTPS::Open).

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <optional>

#include "base/format.hpp"
#include "decoder/decoder.hpp"
#include "transport/http.hpp"

namespace lirato::decoder {

namespace {

Error transportFailure() { return Error("fallo de transporte o tiempo de espera de audio HTTPS"); }
Error tooLarge() { return Error("audio excede el limite de memoria"); }

// A reply other than 200 still has its (small) body read and dropped, so the connection can be
// reused by the retry; a large one is cut instead.
constexpr std::size_t kDiscardLimit = 64 * 1024;

std::optional<std::int64_t> announcedLength(const transport::Head& head) {
  auto value = head.header("Content-Length");
  if (!value) return std::nullopt;
  std::int64_t n = -1;
  const char* end = value->data() + value->size();
  auto [ptr, ec] = std::from_chars(value->data(), end, n);
  if (ec != std::errc() || ptr != end || n < 0) return std::nullopt;
  return n;
}

std::shared_ptr<transport::Client> defaultClient() {
  // Made once: connection reuse across songs when no shared client is handed in.
  static const std::shared_ptr<transport::Client> client = [] {
    auto c = transport::Client::create(transport::Options{});
    return c ? *c : nullptr;
  }();
  return client;
}

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

}  // namespace

Error httpError(int status) {
  return Error::withPayload(format("descarga de audio: HTTP %d", status), HTTPError{status});
}

bool ValidURL(std::string_view raw) {
  // An absolute address names its host right after "//" ("https:///x" and "https:x" have none,
  // whatever a lenient parser would make of them).
  const std::size_t colon = raw.find(':');
  if (colon == std::string_view::npos || raw.substr(colon + 1, 2) != "//") return false;
  const std::string_view rest = raw.substr(colon + 3);
  if (rest.empty() || rest.find_first_of("/?#") == 0) return false;
  auto url = transport::parseURL(raw);
  return url && url->scheme == "https" && !url->host.empty() && !url->hasUser && !url->hasFragment;
}

namespace {

std::string hex(const unsigned char* digest, unsigned int n) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * n);
  for (unsigned int i = 0; i < n; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 0x0F];
  }
  return out;
}

// A SHA-256 fed piece by piece.
class Hasher {
 public:
  Hasher() : ctx_(EVP_MD_CTX_new()) { ok_ = ctx_ != nullptr && EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr) == 1; }
  ~Hasher() { EVP_MD_CTX_free(ctx_); }
  Hasher(const Hasher&) = delete;
  Hasher& operator=(const Hasher&) = delete;
  void update(std::string_view piece) {
    if (ok_) ok_ = EVP_DigestUpdate(ctx_, piece.data(), piece.size()) == 1;
  }
  // The hexadecimal digest; empty when the library failed (which never matches an expected one).
  std::string finish() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (!ok_ || EVP_DigestFinal_ex(ctx_, digest, &n) != 1) return {};
    return hex(digest, n);
  }

 private:
  EVP_MD_CTX* ctx_;
  bool ok_ = false;
};

}  // namespace

std::string sha256Hex(std::span<const std::byte> bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &n, EVP_sha256(), nullptr);
  return hex(digest, n);
}

Download download(const Context& ctx, transport::Client& client, const std::string& raw, std::int64_t limit,
                  std::chrono::milliseconds timeout, bool digest) {
  transport::Request req;
  req.method = "GET";
  req.url = raw;
  req.headers = {{"Accept", "audio/mpeg"}};
  req.timeout = timeout;

  Download out;
  const auto cap = static_cast<std::size_t>(limit);
  long status = 0;
  std::optional<std::int64_t> announced;
  bool headSeen = false;
  bool overLimit = false;      // more than `limit` bytes (announced or counted)
  bool overAnnounced = false;  // more bytes than the announced length
  std::size_t discarded = 0;
  std::optional<Hasher> hasher;
  if (digest) hasher.emplace();

  auto onHead = [&](const transport::Head& head) {
    headSeen = true;
    status = head.status;
    if (status != 200) return true;
    announced = announcedLength(head);
    if (announced && *announced > limit) {
      overLimit = true;
      return false;
    }
    // Room for the announced body, or grown as it comes (bounded by limit + 1) when the length
    // is not announced: a chunked reply of a few megabytes never claims the whole cap.
    out.bytes.reserve(announced ? static_cast<std::size_t>(*announced) : std::min<std::size_t>(cap + 1, 1 << 20));
    return true;
  };
  auto onData = [&](std::string_view chunk) {
    if (status != 200) {
      discarded += chunk.size();
      return discarded <= kDiscardLimit;
    }
    const std::size_t have = out.bytes.size();
    if (have + chunk.size() > cap) {
      overLimit = true;
      return false;
    }
    if (announced && have + chunk.size() > static_cast<std::size_t>(*announced)) {
      overAnnounced = true;
      return false;
    }
    const auto* p = reinterpret_cast<const std::byte*>(chunk.data());
    out.bytes.insert(out.bytes.end(), p, p + chunk.size());
    if (hasher) hasher->update(chunk);
    return true;
  };

  auto end = client.stream(ctx, req, onHead, onData);
  if (ctx.done()) {
    out.bytes = {};
    out.err = ctx.err();
    return out;
  }
  if (overLimit) {
    out.bytes = {};
    out.err = tooLarge();
    return out;
  }
  if (!headSeen || (!end && status == 0)) {
    out.bytes = {};
    out.err = transportFailure();
    out.retryable = true;
    return out;
  }
  if (status != 200) {
    out.bytes = {};
    out.err = httpError(static_cast<int>(status));
    out.retryable = status == 408 || status == 429 || status >= 500;
    return out;
  }
  if (!end) {
    // The body broke off. A connection that closed before the announced length is a short body;
    // anything else (a reset, a stall past the time limit) is a broken read.
    const auto* te = errors::find<transport::TransportError>(end.error());
    const bool shortBody = announced && out.bytes.size() < static_cast<std::size_t>(*announced) && te &&
                           te->kind == transport::TransportError::Kind::Cut &&
                           te->detail.find("transfer closed") != std::string::npos;
    out.bytes = {};
    out.err = Error(shortBody ? "descarga de audio incompleta" : "lectura de audio interrumpida");
    out.retryable = true;
    return out;
  }
  if (overAnnounced || (announced && out.bytes.size() != static_cast<std::size_t>(*announced))) {
    out.bytes = {};
    out.err = Error("descarga de audio incompleta");
    out.retryable = true;
    return out;
  }
  if (hasher) out.sha256 = hasher->finish();
  return out;
}

Result<std::shared_ptr<Stream>> HTTPS::Open(const Context& ctx, const std::string& raw,
                                            const std::function<void()>& recovering) const {
  if (!ValidURL(raw)) return fail(Error("audio requiere una URL HTTPS valida"));
  // The transport never follows redirects: a 3xx comes back as an HTTPError with its status.
  std::shared_ptr<transport::Client> client = Client ? Client : defaultClient();
  if (!client) return fail(transportFailure());
  const std::int64_t limit = (MaxBytes >= 1 && MaxBytes <= kMaxBytes) ? MaxBytes : kMaxBytes;
  const auto timeout = Timeout.count() > 0 ? Timeout : kTimeout;
  const auto backoff = Backoff.count() > 0 ? Backoff : kBackoff;
  // Content versions reach us in either case of hexadecimal; the digest we compute is lower case.
  const std::string expected = lower(SHA256);

  Error last;
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (ctx.done()) return fail(ctx.err());
    if (attempt > 0) {
      if (recovering) recovering();
      if (!wait(ctx, backoff * attempt)) return fail(ctx.err());
    }
    Download d = download(ctx, *client, raw, limit, timeout, !expected.empty());
    if (!d.err) {
      if (!expected.empty() && d.sha256 != expected) {
        return fail(Error("contenido MP3 diferente de la version configurada"));
      }
      return OpenBytes(std::move(d.bytes));
    }
    last = d.err;
    if (!d.retryable) break;
  }
  return fail(last);
}

}  // namespace lirato::decoder
