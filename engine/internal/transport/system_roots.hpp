#pragma once

namespace lirato::transport {

// Adds the machine's trusted root certificates to an OpenSSL SSL_CTX (passed as void* so the
// header does not pull OpenSSL in). On Linux OpenSSL's default verify paths already are the
// system's roots and this adds nothing; on Windows OpenSSL knows nothing of the system store,
// so its ROOT certificates are copied in, which is what a server with a public CA needs.
void addSystemRoots(void* sslCtx);

}  // namespace lirato::transport
