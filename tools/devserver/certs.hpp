#pragma once
// The simulator's own test PKI: a CA and a server certificate for 127.0.0.1 and localhost,
// kept in the state folder so that repeated runs (and engines that trust ca.pem) keep working.

#include <filesystem>
#include <string>

#include "base/error.hpp"

namespace lirato::devserver {

struct Certificates {
  std::filesystem::path caFile;  // <state>/ca.pem, what clients add to their trusted roots
  std::string serverCertPem;     // the server certificate followed by the CA
  std::string serverKeyPem;
  bool reused = false;
};

// Reuses the files in `stateDir` when they form a valid, unexpired pair; otherwise makes a new
// CA and server certificate and writes them (private keys readable by the owner only).
Result<Certificates> ensureCertificates(const std::filesystem::path& stateDir);

}  // namespace lirato::devserver
