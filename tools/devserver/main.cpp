// lirato-devserver: a management-server simulator for the engine's tests, demos and manual runs.
// See README.md beside this file for the command line, the venue file and both APIs.

#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/format.hpp"
#include "base/log.hpp"
#include "certs.hpp"
#include "crypto.hpp"
#include "server.hpp"
#include "simulator.hpp"
#include "venue.hpp"

namespace {

using namespace lirato;
using namespace lirato::devserver;

constexpr std::string_view kUsage =
    "usage: lirato-devserver --venue FILE --state DIR [--listen HOST:PORT] [--admin HOST:PORT]\n"
    "                        [--media-lifetime SECONDS] [--verbose]\n"
    "\n"
    "  --venue FILE            venue file (JSON): device, token, profile, intervals and zones\n"
    "  --state DIR             folder for the test CA and server certificate (ca.pem is what\n"
    "                          clients trust); made when missing, reused when valid\n"
    "  --listen HOST:PORT      HTTPS engine API and song downloads (default 127.0.0.1:0)\n"
    "  --admin HOST:PORT       plain-HTTP admin API, loopback only (default 127.0.0.1:0)\n"
    "  --media-lifetime SECS   lifetime of song addresses (default: the venue's, else 3600)\n"
    "  --verbose               also log the periodic requests that succeed\n"
    "\n"
    "Port 0 picks a free port. When ready, one JSON line on standard output names the\n"
    "addresses, the CA file, the token and the device; the log goes to standard error.\n"
    "SIGINT or SIGTERM stops the server.\n";

// Both endpoints default to loopback with port 0. mediaLifetime stays unset unless given, so the
// venue's own value is kept.
struct Options {
  std::string venue;
  std::string state;
  Endpoint listen{"127.0.0.1", 0};
  Endpoint admin{"127.0.0.1", 0};
  std::optional<std::int64_t> mediaLifetime;
  bool verbose = false;
};

// "[::1]:8443" gives host "::1" and port 8443. Without brackets the last colon splits host from
// port, so "localhost:0" gives host "localhost" and port 0.
std::optional<Endpoint> parseEndpoint(std::string_view text) {
  Endpoint e;
  std::string_view port;
  if (text.starts_with("[")) {  // [::1]:8443
    const auto close = text.find("]:");
    if (close == std::string_view::npos) return std::nullopt;
    e.host = std::string(text.substr(1, close - 1));
    port = text.substr(close + 2);
  } else {
    const auto colon = text.rfind(':');
    // A leading colon, as in ":8443", would leave an empty host and is rejected.
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    e.host = std::string(text.substr(0, colon));
    port = text.substr(colon + 1);
  }
  // At most five digits keeps the value at or below 99999, so the loop cannot overflow before the
  // 65535 check.
  if (port.empty() || port.size() > 5) return std::nullopt;
  unsigned value = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > 65535) return std::nullopt;
  e.port = static_cast<std::uint16_t>(value);
  return e;
}

// Returns the options, or an error text for the usage message; nullopt with an empty error
// means --help.
std::optional<Options> parseArgs(const std::vector<std::string>& args, std::string& error) {
  Options o;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i];
    std::optional<std::string> value;
    // "--name=value" is split only for arguments starting with "--". A single-dash argument keeps
    // any "=" in its name.
    if (const auto eq = name.find('='); name.starts_with("--") && eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    if (name == "--help" || name == "-h") return std::nullopt;
    // --verbose takes no value. "--verbose=x" falls through and is reported as an unknown option.
    if (name == "--verbose" && !value) {
      o.verbose = true;
      continue;
    }
    if (!value) {
      if (i + 1 >= args.size()) {
        error = format("%s needs a value", name);
        return std::nullopt;
      }
      // The next argument is taken as the value even when it begins with "--".
      value = args[++i];
    }
    if (name == "--venue") {
      o.venue = *value;
    } else if (name == "--state") {
      o.state = *value;
    } else if (name == "--listen" || name == "--admin") {
      auto ep = parseEndpoint(*value);
      if (!ep) {
        error = format("%s: %q is not HOST:PORT", name, *value);
        return std::nullopt;
      }
      (name == "--listen" ? o.listen : o.admin) = *ep;
    } else if (name == "--media-lifetime") {
      try {
        std::size_t used = 0;
        // The whole text must be used, so "10s" is rejected. Values below 1 and values too large
        // for long long throw, and both are caught below.
        const long long v = std::stoll(*value, &used);
        if (used != value->size() || v < 1) throw std::invalid_argument("range");
        o.mediaLifetime = v;
      } catch (const std::exception&) {
        error = format("--media-lifetime: %q is not a positive number of seconds", *value);
        return std::nullopt;
      }
    } else {
      error = format("unknown option %q", name);
      return std::nullopt;
    }
  }
  if (o.venue.empty() || o.state.empty()) {
    error = "--venue and --state are required";
    return std::nullopt;
  }
  return o;
}

// Wildcard bind addresses cannot be connected to, so URLs name loopback instead. IPv6 literals get
// brackets, so "::1" becomes "[::1]".
std::string urlHost(const std::string& host) {
  if (host == "0.0.0.0" || host.empty()) return "127.0.0.1";
  if (host == "::") return "[::1]";
  if (host.find(':') != std::string::npos) return "[" + host + "]";
  return host;
}

int run(const Options& opts) {
  const std::filesystem::path venueFile = std::filesystem::absolute(opts.venue);
  // Song paths in the venue file are resolved against the venue file's own folder.
  SongLibrary library(venueFile.parent_path());
  auto venue = loadVenue(venueFile, library);
  if (!venue) {
    log::printf("lirato-devserver: %s", venue.error().text());
    return 1;
  }
  if (opts.mediaLifetime) venue->mediaLifetimeSeconds = *opts.mediaLifetime;
  // A venue without a token gets "dev-" followed by 32 random hex digits.
  if (venue->token.empty()) venue->token = "dev-" + randomHex(16);
  // Counted now because the venue is moved into the Simulator below and cannot be read after that.
  const std::size_t zoneCount = venue->zones.size();

  auto certs = ensureCertificates(opts.state);
  if (!certs) {
    log::printf("lirato-devserver: %s", certs.error().text());
    return 1;
  }
  log::printf("%s the test CA in %q", certs->reused ? "reusing" : "made", certs->caFile.string());

  Simulator sim(std::move(*venue), library);
  sim.setVerbose(opts.verbose);
  const ServeOptions serveOpts{opts.listen, opts.admin, certs->serverCertPem, certs->serverKeyPem};
  // The callback receives the actual API and admin ports. With port 0 requested, these are only
  // known at this point.
  Error err = serve(sim, serveOpts, [&](std::uint16_t apiPort, std::uint16_t adminPort) {
    const std::string server = format("https://%s:%d", urlHost(opts.listen.host), apiPort);
    const std::string admin = format("http://%s:%d", urlHost(opts.admin.host), adminPort);
    // The origin is set before the ready line is printed, so song addresses name the real HTTPS
    // port.
    sim.setOrigin(server);
    log::printf("serving %d zones of %q at %s, admin API at %s", zoneCount, venueFile.string(), server, admin);
    // The one line on standard output that callers wait for.
    std::cout << "{\"server\": " << Json(server).dump() << ", \"admin\": " << Json(admin).dump()
              << ", \"ca_file\": " << Json(certs->caFile.string()).dump() << ", \"token\": " << Json(sim.token()).dump()
              << ", \"device_id\": " << Json(sim.deviceId()).dump() << "}" << std::endl;
  });
  if (err) {
    log::printf("lirato-devserver: %s", err.text());
    return 1;
  }
  // Reached only when serve returned with no error, after being stopped.
  log::line("stopped");
  return 0;
}

}  // namespace

// Exit codes are 0 for --help, 2 for bad arguments with the usage text, and 1 for any failure in
// run, including an exception such as one from randomHex.
int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  std::string error;
  auto opts = parseArgs(args, error);
  if (!opts) {
    if (error.empty()) {
      std::cout << kUsage;
      return 0;
    }
    std::cerr << "lirato-devserver: " << error << "\n\n" << kUsage;
    return 2;
  }
  try {
    return run(*opts);
  } catch (const std::exception& e) {
    log::printf("lirato-devserver: %s", e.what());
    return 1;
  }
}
