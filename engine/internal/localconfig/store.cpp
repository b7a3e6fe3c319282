/*
 * Keeps the engine's data folder and its config.json. Directory finds the folder and Prepare
 * creates and hardens it; Lock takes the engine.lock instance lock. Save and Load then write and
 * read config.json through the platform layer. The credential goes through protect/unprotect, so
 * only its encrypted blob is in the file. saveWith writes a temp file in the same folder and swaps
 * it in. readSecretLine turns raw console reads into one trimmed line.
 */
#include "localconfig/store.hpp"

#include <algorithm>

#include "base/encoding.hpp"
#include "base/file.hpp"
#include "base/format.hpp"
#include "localconfig/platform.hpp"

namespace lirato::localconfig {

namespace {

// Most bytes a hidden line may take, and the size of each read asked for.
constexpr std::size_t kSecretLimit = 16385;
constexpr std::size_t kSecretBuffer = 4096;

// A fixed ASCII set, independent of the locale.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

// Empty input is refused before the platform is called; a platform failure is wrapped with a hint
// about the machine and user.
Result<std::string> crypt(std::string_view in, bool decrypt) {
  if (in.empty()) return fail(Error("credencial cifrada ausente"));
  auto out = platform::cryptBytes(in, decrypt);
  if (!out) {
    return fail(errorf(
        "DPAPI fallo; configure la credencial en esta maquina con el mismo usuario de Windows que ejecutara el "
        "agente: %w",
        out.error()));
  }
  return out;
}

// The text of config.json, opened as a regular file only (a link or a FIFO in its place fails
// at once instead of being followed or blocking) and refused before reading when it is larger
// than any configuration (`tooLarge`).
Result<std::string> readConfig(const fs::path& file, bool& tooLarge) {
  // The Closer below closes the handle on every return path.
  auto h = files::openRegular(file, files::Mode::Read);
  if (!h) return fail(errorf("open %s: %s", file.string(), h.error().text()));
  struct Closer {
    files::Handle h;
    ~Closer() { files::close(h); }
  } closer{*h};
  auto size = files::size(*h);
  if (!size) return fail(errorf("read %s: %s", file.string(), size.error().text()));
  // Read until the end, and never past one byte over the limit (the file may have grown since).
  std::string data(static_cast<std::size_t>(std::min(*size, kMaxConfigBytes)) + 1, '\0');
  std::size_t have = 0;
  // A reported size already over the limit skips reading. Otherwise the buffer grows by doubling,
  // capped at kMaxConfigBytes+1. For example, a 100-byte file gets a 101-byte buffer; reading
  // reaches 100 bytes and the next read returns 0. Once have reaches kMaxConfigBytes+1, the file
  // is too large.
  while (*size <= kMaxConfigBytes) {
    if (have == data.size()) {
      if (have > kMaxConfigBytes) break;
      data.resize(static_cast<std::size_t>(std::min<std::uint64_t>(2 * have, kMaxConfigBytes + 1)));
    }
    auto got = files::readAt(*h, have, data.data() + have, data.size() - have);
    if (!got) return fail(errorf("read %s: %s", file.string(), got.error().text()));
    if (*got == 0) break;
    have += *got;
  }
  if (*size > kMaxConfigBytes || have > kMaxConfigBytes) {
    tooLarge = true;
    return fail(Error("config.json invalido"));
  }
  data.resize(have);
  return data;
}

}  // namespace

// Drops this object's own lock before taking the other's; self-assignment does nothing.
InstanceLock& InstanceLock::operator=(InstanceLock&& o) noexcept {
  if (this != &o) {
    release();
    handle_ = std::exchange(o.handle_, -1);
  }
  return *this;
}

void InstanceLock::release() {
  // handle_ becomes -1 before unlocking, so a second release or the destructor does nothing.
  if (handle_ != -1) platform::unlockFile(std::exchange(handle_, -1));
}

Result<fs::path> Directory() {
  auto root = platform::dataRoot();
  if (!root) return fail(root.error());
  return *root / "LiratoSound";
}

// Creates the folder only when nothing is there, then inspects again so the checks below see the
// folder that was actually made.
Error Prepare(const fs::path& dir) {
  auto info = platform::inspect(dir);
  if (!info) return info.error();
  // An existing entry is never created over: a file or a link in its place is refused below.
  if (!info->exists) {
    if (Error err = platform::createFolder(dir)) return errorf("crear %s: %w", dir.string(), err);
    info = platform::inspect(dir);
    if (!info) return info.error();
  }
  if (!info->directory || info->link) return Error("directorio de configuracion inseguro");
  if (Error err = platform::restrictToOwner(dir)) {
    return errorf("proteger carpeta de datos (use el usuario que la configuro): %w", err);
  }
  return {};
}

Result<InstanceLock> Lock(const fs::path& dir) {
  auto handle = platform::lockFile(dir / "engine.lock");
  if (!handle) {
    return fail(errorf(
        "no se pudo bloquear LiratoSound; cierre la otra instancia antes de ejecutar o configurar: %w",
        handle.error()));
  }
  return InstanceLock(*handle);
}

Result<std::string> protect(std::string_view plain) { return crypt(plain, false); }
Result<std::string> unprotect(std::string_view blob) { return crypt(blob, true); }

Error replace(const fs::path& source, const fs::path& target) { return platform::moveReplace(source, target); }

Error Save(const fs::path& dir, Config cfg, const std::string& token) { return detail::saveWith(dir, std::move(cfg), token, replace); }

Result<Loaded> Load(const fs::path& dir) {
  const fs::path file = dir / "config.json";
  bool tooLarge = false;
  auto text = readConfig(file, tooLarge);
  // The size check comes first, so an oversized file gives the plain error without the configure
  // hint.
  if (tooLarge) return fail(Error("config.json invalido"));
  if (!text) return fail(errorf("leer configuracion; ejecute engine.exe configure: %w", text.error()));
  auto cfg = unmarshal(*text);
  if (!cfg) return fail(cfg.error());
  if (Error err = cfg->Validate()) return fail(err);
  auto token = unprotect(cfg->Credential);
  if (!token) return fail(token.error());
  // A blank token is wiped before failing. A valid token is returned untrimmed.
  if (trim(*token).empty()) {
    wipe(*token);
    return fail(Error("credencial vacia; ejecute configure"));
  }
  return Loaded{std::move(*cfg), std::move(*token)};
}

Result<std::string> ReadSecret() { return platform::readHiddenLine(); }

namespace detail {

// Order: validate, refuse a blank token, encrypt the token exactly as given, write the temp file
// beside config.json, then replace. The file stays untouched if any step fails.
Error saveWith(const fs::path& dir, Config cfg, const std::string& token, const ReplaceFn& replaceFn) {
  if (Error err = cfg.Validate()) return err;
  if (trim(token).empty()) return Error("credencial vacia");
  auto blob = protect(token);
  if (!blob) return blob.error();
  cfg.Credential = std::move(*blob);
  auto temp = platform::writeTemp(dir, "config-*.tmp", marshal(cfg));
  if (!temp) return temp.error();
  Error err = replaceFn(*temp, dir / "config.json");
  platform::removeFile(*temp);  // after a successful replace there is nothing left to remove
  return err;
}

// Bytes after the first line feed in the same chunk are dropped. For example, reads of "abc" and
// "de\nxy" give "abcde". 16385 bytes with no line feed, or an end or error before one, fail with
// incomplete. The partial line and the buffer are cleared either way.
Result<std::string> readSecretLine(const std::function<long(char*, std::size_t)>& read) {
  std::string line;
  char buf[kSecretBuffer];
  const Error incomplete("no se pudo leer la credencial completa");
  while (line.size() < kSecretLimit) {
    const std::size_t want = std::min(sizeof buf, kSecretLimit - line.size());
    const long n = read(buf, want);
    if (n <= 0) break;
    const std::string_view got(buf, static_cast<std::size_t>(n));
    if (const auto nl = got.find('\n'); nl != std::string_view::npos) {
      line.append(got.substr(0, nl + 1));
      std::string secret(trim(line));
      wipe(line);
      for (char& c : buf) c = 0;
      return secret;
    }
    line.append(got);
  }
  wipe(line);
  for (char& c : buf) c = 0;
  return fail(incomplete);
}

}  // namespace detail

}  // namespace lirato::localconfig
