/*
 * Reads, writes and checks the engine's local configuration record. Validate splits Server with a
 * small URL parser and insists on an HTTPS address with a host and no credentials, query or
 * fragment. It then checks the mode and the backend, and for the asio backend it requires a driver
 * name and a positive sample rate before handing off to the audio configuration's own checks.
 * marshal and unmarshal convert between the record and config.json text, with the credential
 * carried as Base64.
 */
#include "localconfig/config.hpp"

#include <nlohmann/json.hpp>

#include "base/encoding.hpp"
#include "base/format.hpp"
#include "base/json.hpp"
#include "base/json_int.hpp"

namespace lirato::localconfig {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// An empty view also counts as blank, so an empty driver name fails the ASIO check.
bool blank(std::string_view s) {
  for (char c : s) {
    if (!isSpace(c)) return false;
  }
  return true;
}

// The scheme, the host, and whether user information, a query or a fragment are present.
struct URLParts {
  std::string scheme, host;
  bool userinfo = false, query = false, fragment = false, ok = false;
};

URLParts parseURL(std::string_view u) {
  URLParts p;
  const auto colon = u.find(':');
  if (colon == std::string_view::npos || colon == 0) return p;
  for (std::size_t i = 0; i < colon; ++i) {
    const char c = u[i];
    const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!alpha && (i == 0 || !((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'))) return p;
    p.scheme += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  // The whole text is scanned, not only the scheme, so a space or control byte anywhere rejects
  // it.
  for (char c : u) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f || c == ' ') return p;  // not a valid address
  }
  std::string_view rest = u.substr(colon + 1);
  if (auto hash = rest.find('#'); hash != std::string_view::npos) {
    p.fragment = true;
    rest = rest.substr(0, hash);
  }
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    p.query = true;
    rest = rest.substr(0, q);
  }
  // Without "//" the host stays empty while ok is still true; Validate then refuses it for the
  // empty host.
  if (rest.substr(0, 2) == "//") {
    std::string_view authority = rest.substr(2);
    authority = authority.substr(0, authority.find('/'));
    // The last '@' is used, so every '@' inside the user information stays out of the host.
    if (auto at = authority.rfind('@'); at != std::string_view::npos) {
      p.userinfo = true;
      authority = authority.substr(at + 1);
    }
    std::string_view host = authority;
    // A bracketed host keeps its brackets, and anything after ']' must begin a port.
    if (!host.empty() && host.front() == '[') {
      const auto close = host.find(']');
      if (close == std::string_view::npos) return p;
      const std::string_view after = host.substr(close + 1);
      if (!after.empty() && after.front() != ':') return p;
      host = host.substr(0, close + 1);
      authority = after;
    } else {
      const auto c = host.find(':');
      authority = c == std::string_view::npos ? std::string_view{} : host.substr(c);
      host = host.substr(0, c);
    }
    // Here authority holds the port with its colon: "h:443" leaves host "h" and authority ":443",
    // so substr(1) checks "443".
    if (!authority.empty()) {  // a port: digits only
      for (char c : authority.substr(1)) {
        if (c < '0' || c > '9') return p;
      }
    }
    p.host = std::string(host);
  }
  p.ok = true;
  return p;
}

}  // namespace

Error Config::Validate() const {
  const URLParts u = parseURL(Server);
  if (!u.ok || u.scheme != "https" || u.host.empty() || u.userinfo || u.query || u.fragment) {
    return Error("server debe ser una URL HTTPS sin credenciales, query ni fragmento");
  }
  if (Mode != "mono" && Mode != "stereo") return Error("mode debe ser mono o stereo");
  const std::string backend = BackendName();
  // The oto backend needs none of the ASIO fields, so they are not checked.
  if (backend == "oto") return {};
  if (backend != "asio") return Error("backend debe ser oto o asio");
  // A buffer of 0 asks the driver for its preferred size: the one a technician set in the
  // driver's own panel, which then never has to be repeated here.
  if (blank(Driver) || SampleRate <= 0) {
    return Error("driver, frecuencia y buffer ASIO son obligatorios");
  }
  return Audio().Validate();
}

std::string marshal(const Config& c) {
  nlohmann::ordered_json j;
  if (!c.Backend.empty()) j["backend"] = c.Backend;
  j["server"] = c.Server;
  j["asio_driver"] = c.Driver;
  j["sample_rate"] = c.SampleRate;
  j["buffer_size"] = c.Buffer;
  j["channels"] = c.Channels;
  j["mode"] = c.Mode;
  // An empty credential is written as JSON null rather than as a Base64 string.
  j["credential_dpapi"] = c.Credential.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(base64Encode(c.Credential));
  return j.dump(2);
}

Result<Config> unmarshal(std::string_view text) {
  // Every fault returns this one error, so the message never names the member that failed.
  const Error invalid("config.json invalido");
  const auto parsed = parseJSON(text);
  if (!parsed || !parsed->is_object()) return fail(invalid);
  const nlohmann::json& j = *parsed;
  Config c;
  // A null member leaves the field at its zero value, as for an absent one.
  const auto text_ = [&](const char* key, std::string& out) {
    const auto it = j.find(key);
    if (it == j.end() || it->is_null()) return true;
    if (!it->is_string()) return false;
    out = it->get<std::string>();
    return true;
  };
  const auto int_ = [&](const char* key, std::int64_t& out) {
    const auto it = j.find(key);
    if (it == j.end() || it->is_null()) return true;
    return jsonInt64(*it, out);
  };
  std::string credential;
  // The checks run left to right and stop at the first member of the wrong type.
  if (!text_("backend", c.Backend) || !text_("server", c.Server) || !text_("asio_driver", c.Driver) ||
      !int_("sample_rate", c.SampleRate) || !int_("buffer_size", c.Buffer) || !int_("channels", c.Channels) ||
      !text_("mode", c.Mode) || !text_("credential_dpapi", credential)) {
    return fail(invalid);
  }
  // Text that is not valid Base64 is refused with the same error as a malformed member.
  auto bytes = base64Decode(credential);
  if (!bytes) return fail(invalid);
  c.Credential = std::move(*bytes);
  return c;
}

}  // namespace lirato::localconfig
