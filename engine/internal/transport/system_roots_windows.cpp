#include "transport/system_roots.hpp"

#include <windows.h>
#include <wincrypt.h>

#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace lirato::transport {

void addSystemRoots(void* sslCtx) {
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslCtx));
  HCERTSTORE sys = CertOpenSystemStoreW(0, L"ROOT");
  if (store == nullptr || sys == nullptr) {
    if (sys != nullptr) CertCloseStore(sys, 0);
    return;  // no system roots: the extra ones alone decide
  }
  const CERT_CONTEXT* cert = nullptr;
  while ((cert = CertEnumCertificatesInStore(sys, cert)) != nullptr) {
    const unsigned char* der = cert->pbCertEncoded;
    X509* x = d2i_X509(nullptr, &der, static_cast<long>(cert->cbCertEncoded));
    if (x == nullptr) continue;  // a certificate OpenSSL cannot read is skipped, not fatal
    X509_STORE_add_cert(store, x);  // a duplicate is refused harmlessly
    X509_free(x);
  }
  CertCloseStore(sys, 0);
}

}  // namespace lirato::transport
