/*
 * Gives hex-encoded SHA-256, HMAC-SHA256 and secure random bytes over OpenSSL, plus a comparison
 * whose time does not depend on content. Each producer fills a raw buffer and passes it through
 * hex. A failure inside OpenSSL throws std::runtime_error instead of returning an empty string.
 */
#include "crypto.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <stdexcept>
#include <vector>

namespace lirato::devserver {
namespace {

std::string hex(const unsigned char* data, std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    // High nibble first, so the byte 0xa5 becomes "a5".
    out.push_back(kDigits[data[i] >> 4]);
    out.push_back(kDigits[data[i] & 0x0f]);
  }
  return out;
}

}  // namespace

std::string sha256Hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 failed");
  }
  return hex(digest, size);
}

std::string hmacSha256Hex(std::string_view key, std::string_view message) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
           reinterpret_cast<const unsigned char*>(message.data()), message.size(), mac, &size) == nullptr) {
    throw std::runtime_error("HMAC-SHA256 failed");
  }
  return hex(mac, size);
}

std::string randomHex(std::size_t bytes) {
  std::vector<unsigned char> buf(bytes);
  // RAND_bytes takes an int count. randomHex(16) returns 32 hex digits.
  if (RAND_bytes(buf.data(), static_cast<int>(buf.size())) != 1) {
    throw std::runtime_error("no secure random bytes");
  }
  return hex(buf.data(), buf.size());
}

bool constantTimeEqual(std::string_view a, std::string_view b) {
  // The length of a token or signature is no secret; only its content is.
  if (a.size() != b.size()) return false;
  // CRYPTO_memcmp takes the same time wherever the bytes differ. Two empty strings count as equal
  // without calling it.
  return a.empty() || CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace lirato::devserver
