// Stand-in for DPAPI: the credential is sealed with AES-256-GCM under a random key that belongs
// to the current user (a 0600 file in a 0700 folder of the user's own configuration folder,
// never inside the shared data folder). A blob sealed under another user's key, moved from
// another machine, or altered in any byte fails to open, as a DPAPI blob would.
//
// Blob layout: "LSDP" | version 1 | key id (8 bytes, SHA-256 prefix of the key) | nonce (12) |
// ciphertext | tag (16). The header is authenticated with the ciphertext.

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "base/file.hpp"
#include "base/format.hpp"
#include "localconfig/platform.hpp"

namespace lirato::localconfig::platform {

namespace {

constexpr char kMagic[] = {'L', 'S', 'D', 'P', 1};
constexpr std::size_t kMagicSize = sizeof kMagic;
constexpr std::size_t kKeyIdSize = 8, kNonceSize = 12, kTagSize = 16, kKeySize = 32;
constexpr std::size_t kHeaderSize = kMagicSize + kKeyIdSize + kNonceSize;

// Key bytes wiped when they go out of scope.
struct Key {
  std::array<unsigned char, kKeySize> bytes{};
  ~Key() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

Result<fs::path> keyFolder() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && *xdg && fs::path(xdg).is_absolute()) return fs::path(xdg) / "LiratoSound";
  const char* home = std::getenv("HOME");
  if (home && *home && fs::path(home).is_absolute()) return fs::path(home) / ".config" / "LiratoSound";
  return fail(Error("no hay carpeta de configuracion del usuario (HOME)"));
}

Error readKey(int fd, const fs::path& path, Key& key) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Error(format("stat %s: %s", path.string(), std::strerror(errno)));
  if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0 ||
      st.st_size != static_cast<off_t>(kKeySize)) {
    return Error(format("clave de credenciales no valida o no protegida: %s", path.string()));
  }
  std::size_t done = 0;
  while (done < kKeySize) {
    const ssize_t n = ::read(fd, key.bytes.data() + done, kKeySize - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Error(format("leer clave %s", path.string()));
    done += static_cast<std::size_t>(n);
  }
  return {};
}

// The user's key; created on first use when `create` is set.
Error loadKey(bool create, Key& key) {
  auto folder = keyFolder();
  if (!folder) return folder.error();
  const fs::path path = *folder / "credential.key";
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) {
    Error err = readKey(fd, path, key);
    ::close(fd);
    return err;
  }
  if (errno != ENOENT || !create) {
    return Error(format("no hay clave de credenciales para este usuario en este equipo (%s)", path.string()));
  }
  fs::path partial;
  std::vector<fs::path> made;  // folders this call created, outermost first
  for (const auto& part : *folder) {
    partial /= part;
    if (::mkdir(partial.c_str(), 0700) == 0) {
      made.push_back(partial);
    } else if (errno != EEXIST) {
      return Error(format("mkdir %s: %s", partial.string(), std::strerror(errno)));
    }
  }
  ::chmod(folder->c_str(), 0700);
  if (RAND_bytes(key.bytes.data(), static_cast<int>(kKeySize)) != 1) return Error("sin entropia para la clave");
  // Written under a private name, then linked into place: a concurrent first use keeps one key.
  const fs::path temp = path.string() + "." + std::to_string(::getpid()) + ".new";
  fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return Error(format("crear %s: %s", temp.string(), std::strerror(errno)));
  const bool written = ::write(fd, key.bytes.data(), kKeySize) == static_cast<ssize_t>(kKeySize) && ::fsync(fd) == 0;
  ::close(fd);
  if (!written) {
    ::unlink(temp.c_str());
    return Error(format("escribir %s", temp.string()));
  }
  const int linked = ::link(temp.c_str(), path.c_str());
  const int linkErr = errno;
  ::unlink(temp.c_str());
  if (linked != 0) {
    if (linkErr != EEXIST) return Error(format("crear %s: %s", path.string(), std::strerror(linkErr)));
    return loadKey(false, key);  // another process made it first
  }
  // The link, and every folder made on the way to it, become durable only once their folders
  // are flushed: otherwise a power cut could keep a config.json sealed with a key that is gone.
  if (Error err = files::syncFolder(*folder)) return Error(format("volcar %s: %s", folder->string(), err.text()));
  for (auto it = made.rbegin(); it != made.rend(); ++it) {
    const fs::path parent = it->parent_path().empty() ? fs::path(".") : it->parent_path();
    if (Error err = files::syncFolder(parent)) return Error(format("volcar %s: %s", parent.string(), err.text()));
  }
  return {};
}

std::array<unsigned char, kKeyIdSize> keyId(const Key& key) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(key.bytes.data(), key.bytes.size(), digest);
  std::array<unsigned char, kKeyIdSize> id{};
  std::memcpy(id.data(), digest, kKeyIdSize);
  return id;
}

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

Result<std::string> seal(std::string_view plain, const Key& key) {
  std::string blob(kHeaderSize + plain.size() + kTagSize, '\0');
  auto* out = reinterpret_cast<unsigned char*>(blob.data());
  std::memcpy(out, kMagic, kMagicSize);
  const auto id = keyId(key);
  std::memcpy(out + kMagicSize, id.data(), kKeyIdSize);
  unsigned char* nonce = out + kMagicSize + kKeyIdSize;
  if (RAND_bytes(nonce, static_cast<int>(kNonceSize)) != 1) return fail(Error("sin entropia para el cifrado"));
  CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  int len = 0;
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.bytes.data(), nonce) != 1 ||
      EVP_EncryptUpdate(ctx.get(), nullptr, &len, out, static_cast<int>(kHeaderSize)) != 1 ||
      EVP_EncryptUpdate(ctx.get(), out + kHeaderSize, &len, reinterpret_cast<const unsigned char*>(plain.data()),
                        static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), out + kHeaderSize + len, &len) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize),
                          out + kHeaderSize + plain.size()) != 1) {
    return fail(Error("fallo el cifrado de la credencial"));
  }
  return blob;
}

Result<std::string> open(std::string_view blob, const Key& key) {
  const Error foreign("la credencial fue protegida por otro usuario o en otro equipo, o esta danada");
  if (blob.size() < kHeaderSize + kTagSize || std::memcmp(blob.data(), kMagic, kMagicSize) != 0) return fail(foreign);
  const auto* in = reinterpret_cast<const unsigned char*>(blob.data());
  const auto id = keyId(key);
  if (CRYPTO_memcmp(in + kMagicSize, id.data(), kKeyIdSize) != 0) return fail(foreign);
  const std::size_t cipherSize = blob.size() - kHeaderSize - kTagSize;
  std::string plain(cipherSize, '\0');
  std::array<unsigned char, kTagSize> tag{};
  std::memcpy(tag.data(), in + kHeaderSize + cipherSize, kTagSize);
  CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  int len = 0;
  auto* out = reinterpret_cast<unsigned char*>(plain.data());
  const bool ok =
      ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.bytes.data(), in + kMagicSize + kKeyIdSize) == 1 &&
      EVP_DecryptUpdate(ctx.get(), nullptr, &len, in, static_cast<int>(kHeaderSize)) == 1 &&
      EVP_DecryptUpdate(ctx.get(), out, &len, in + kHeaderSize, static_cast<int>(cipherSize)) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), tag.data()) == 1 &&
      EVP_DecryptFinal_ex(ctx.get(), out + len, &len) == 1;
  if (!ok) {
    OPENSSL_cleanse(plain.data(), plain.size());
    return fail(foreign);
  }
  return plain;
}

}  // namespace

Result<std::string> cryptBytes(std::string_view in, bool decrypt) {
  Key key;
  if (Error err = loadKey(!decrypt, key)) return fail(err);
  return decrypt ? open(in, key) : seal(in, key);
}

}  // namespace lirato::localconfig::platform
