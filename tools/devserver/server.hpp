#pragma once
// The network side: an HTTPS listener for the engine API and song downloads, and a plain-HTTP
// listener for the admin API, which is allowed on loopback addresses only. This is the only
// part of the simulator that sees the network library.

#include <cstdint>
#include <functional>
#include <string>

#include "base/error.hpp"
#include "simulator.hpp"

namespace lirato::devserver {

struct Endpoint {
  std::string host;  // an IP address (or "localhost")
  std::uint16_t port = 0;  // 0: any free port
};

struct ServeOptions {
  Endpoint api;
  Endpoint admin;
  std::string certPem;  // server certificate chain
  std::string keyPem;
};

// Binds both listeners, calls `onReady` with the bound ports, then serves until SIGINT or
// SIGTERM arrives; returns once every connection has ended. A bind failure is returned before
// `onReady` is called.
Error serve(Simulator& sim, const ServeOptions& opts, const std::function<void(std::uint16_t api, std::uint16_t admin)>& onReady);

}  // namespace lirato::devserver
