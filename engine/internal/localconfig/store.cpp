#include "localconfig/store.hpp"

#include "base/encoding.hpp"
#include "base/format.hpp"
#include "localconfig/platform.hpp"

namespace lirato::localconfig {

namespace {

constexpr std::size_t kSecretLimit = 16385;
constexpr std::size_t kSecretBuffer = 4096;

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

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

}  // namespace

InstanceLock& InstanceLock::operator=(InstanceLock&& o) noexcept {
  if (this != &o) {
    release();
    handle_ = std::exchange(o.handle_, -1);
  }
  return *this;
}

void InstanceLock::release() {
  if (handle_ != -1) platform::unlockFile(std::exchange(handle_, -1));
}

Result<fs::path> Directory() {
  auto root = platform::dataRoot();
  if (!root) return fail(root.error());
  return *root / "LiratoSound";
}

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
  auto text = [&]() -> Result<std::string> {
    const fs::path file = dir / "config.json";
    std::FILE* f = std::fopen(file.string().c_str(), "rb");
    if (!f) return fail(errorf("open %s: %s", file.string(), std::generic_category().message(errno)));
    std::string data;
    char buf[8192];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.append(buf, n);
    const bool bad = std::ferror(f) != 0;
    std::fclose(f);
    if (bad) return fail(errorf("read %s: error de lectura", file.string()));
    return data;
  }();
  if (!text) return fail(errorf("leer configuracion; ejecute engine.exe configure: %w", text.error()));
  auto cfg = unmarshal(*text);
  if (!cfg) return fail(cfg.error());
  if (Error err = cfg->Validate()) return fail(err);
  auto token = unprotect(cfg->Credential);
  if (!token) return fail(token.error());
  if (trim(*token).empty()) {
    wipe(*token);
    return fail(Error("credencial vacia; ejecute configure"));
  }
  return Loaded{std::move(*cfg), std::move(*token)};
}

Result<std::string> ReadSecret() { return platform::readHiddenLine(); }

namespace detail {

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
