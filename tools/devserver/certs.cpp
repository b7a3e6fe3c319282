/*
 * Keeps a test PKI of two P-256 keys in a state folder: a self-signed CA and a server certificate
 * signed by it. ensureCertificates first reads ca.pem, server.pem and server-key.pem when all
 * three exist, and returns them with `reused` set if usable accepts them. Otherwise it makes two
 * fresh keys, builds the CA and then the server certificate with makeCert, and writes all four PEM
 * files through writeText. OpenSSL objects are owned by unique_ptrs with the Free deleter. The
 * returned server PEM is the server certificate followed by the CA.
 */
#include "certs.hpp"

#include <openssl/bio.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <system_error>

#include "base/format.hpp"

namespace lirato::devserver {
namespace {

// One deleter for all three OpenSSL types. Overloading picks the matching free call, so each alias
// below releases its object correctly.
struct Free {
  void operator()(X509* p) const { X509_free(p); }
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(BIO* p) const { BIO_free(p); }
};
using X509Ptr = std::unique_ptr<X509, Free>;
using KeyPtr = std::unique_ptr<EVP_PKEY, Free>;
using BioPtr = std::unique_ptr<BIO, Free>;

// 3650 days, about ten years. usable requires both the CA and the server certificate to have more
// than a day left.
constexpr long kCaDays = 3650;
constexpr long kServerDays = 825;  // the longest lifetime that common TLS clients accept

// The whole file as bytes. A missing or unreadable file yields an empty string, which then fails
// to parse to null and makes usable return false.
std::string readText(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Writes to `<p>.tmp` and renames it over p, so p holds either its old text or the complete new
// text. A failed open, flush or rename returns an Error; success returns an empty one.
Error writeText(const std::filesystem::path& p, const std::string& text, bool secret) {
  const auto tmp = std::filesystem::path(p.string() + ".tmp");
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return Error(format("cannot write %q", tmp.string()));
    // Narrowed to owner read and write before any text is written, so a key is never in the file
    // under wider permissions. A failure to narrow is ignored.
    if (secret) {
      std::error_code ec;
      std::filesystem::permissions(tmp, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                   std::filesystem::perm_options::replace, ec);
    }
    out << text;
    // Checking the flush catches write errors before the stream closes silently at the end of the
    // block.
    if (!out.flush()) return Error(format("cannot write %q", tmp.string()));
  }
  std::error_code ec;
  std::filesystem::rename(tmp, p, ec);
  if (ec) return Error(format("cannot write %q: %s", p.string(), ec.message()));
  return {};
}

// The first certificate in the PEM text, or null when the buffer cannot be made or parsing fails.
X509Ptr certFromPem(const std::string& pem) {
  BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  return X509Ptr(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
}

KeyPtr keyFromPem(const std::string& pem) {
  BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  return KeyPtr(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
}

// BIO_get_mem_data lends a pointer into the BIO's own buffer, so the bytes are copied before the
// caller frees the BIO.
std::string bioText(BIO* bio) {
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(size));
}

std::string certToPem(X509* cert) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  PEM_write_bio_X509(bio.get(), cert);
  return bioText(bio.get());
}

// No cipher is given, so the key PEM is unencrypted. This is why key files are written with
// `secret` set.
std::string keyToPem(EVP_PKEY* key) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
  return bioText(bio.get());
}

// Wine's certificate chain check (Schannel under Wine 8) refuses an ECDSA signature whose r or s
// is shorter than the curve's size in bytes (a leading zero byte, about one signature in 128),
// as if it were forged. Such a signature is valid; the devserver simply signs again.
bool fullLengthSignature(const X509* cert) {
  const ASN1_BIT_STRING* sig = nullptr;
  X509_get0_signature(&sig, nullptr, cert);
  // An unreadable signature counts as not full length. makeCert then signs again, and usable
  // rejects the pair.
  if (!sig) return false;
  const unsigned char* p = sig->data;
  ECDSA_SIG* ecdsa = d2i_ECDSA_SIG(nullptr, &p, sig->length);
  if (!ecdsa) return false;
  const BIGNUM *r = nullptr, *s = nullptr;
  ECDSA_SIG_get0(ecdsa, &r, &s);
  // BN_num_bytes drops leading zero bytes, so an r whose top byte is 0x00 counts 31 and fails. The
  // 32 matches P-256, the only curve used here.
  const bool full = BN_num_bytes(r) == 32 && BN_num_bytes(s) == 32;
  ECDSA_SIG_free(ecdsa);
  return full;
}

// Builds the extension from an OpenSSL config string such as "hash" or "keyid:always". Issuer and
// subject are set in the context so those values can be computed from the keys. The extension is
// appended at the end (-1), and the copy is freed because X509_add_ext stores its own duplicate.
bool addExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext) return false;
  const bool ok = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return ok;
}

// With a null issuer the certificate is self-signed: its own subject becomes the issuer, and
// issuerKey must be its own key. The result is null on any failure.
X509Ptr makeCert(EVP_PKEY* key, const char* commonName, X509* issuer, EVP_PKEY* issuerKey, long days) {
  X509Ptr cert(X509_new());
  if (!cert) return nullptr;
  unsigned char serial[16];
  // 16 random bytes give a 128-bit serial, so two certificates made by separate runs practically
  // never share one.
  if (RAND_bytes(serial, sizeof serial) != 1) return nullptr;
  serial[0] &= 0x7f;  // a positive serial number
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  const bool serialSet = bn && BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get())) != nullptr;
  BN_free(bn);
  // Version 2 is X.509 v3 (the field counts from zero), which extensions require.
  if (!serialSet || X509_set_version(cert.get(), 2) != 1) return nullptr;
  // Back-dated by an hour so that a client whose clock is slightly behind still accepts it.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  // days are turned into seconds. 825 days gives 71,280,000 seconds past now.
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), days * 24 * 3600);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("LiratoSound devserver"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
  X509* signer = issuer ? issuer : cert.get();
  if (X509_set_issuer_name(cert.get(), X509_get_subject_name(signer)) != 1) return nullptr;
  if (X509_set_pubkey(cert.get(), key) != 1) return nullptr;
  // The CA's own subject key identifier is what the server's `keyid:always` authority key
  // identifier copies, so the CA must be made first.
  bool ok = addExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
  if (issuer) {
    ok = ok && addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE") &&
         addExtension(cert.get(), signer, NID_key_usage, "critical,digitalSignature,keyEncipherment") &&
         addExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth") &&
         addExtension(cert.get(), signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost,IP:::1") &&
         addExtension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
  } else {
    // pathlen:0 lets this CA sign end-entity certificates only, not further CAs.
    ok = ok && addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE,pathlen:0") &&
         addExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  }
  if (!ok) return nullptr;
  // Each signature draws a fresh nonce: a handful of attempts gives a full-length one.
  for (int attempt = 0; attempt < 64; ++attempt) {
    // X509_sign returns the signature length, or 0 on failure. After 64 short signatures the
    // result is null.
    if (X509_sign(cert.get(), issuerKey, EVP_sha256()) == 0) return nullptr;
    if (fullLengthSignature(cert.get())) return cert;
  }
  return nullptr;
}

// The stored pair is usable when the server certificate was signed by the stored CA, matches
// its key and is valid for at least another day.
bool usable(X509* ca, X509* server, EVP_PKEY* serverKey) {
  // A missing CA, server certificate or server key gives false, which leads to a fresh pair. The
  // CA key file is not read here.
  if (!ca || !server || !serverKey) return false;
  EVP_PKEY* caPub = X509_get0_pubkey(ca);
  // The full-length check also applies to stored certificates, so one with a short signature is
  // replaced rather than reused.
  if (!caPub || X509_verify(server, caPub) != 1 || !fullLengthSignature(server)) return false;
  if (X509_check_private_key(server, serverKey) != 1) return false;
  time_t tomorrow = time(nullptr) + 24 * 3600;
  // X509_cmp_time gives 0 on error and a negative value when notAfter is earlier, so only a
  // strictly later expiry passes. For example, a server certificate expiring in 12 hours causes a
  // whole new pair.
  return X509_cmp_time(X509_get0_notAfter(server), &tomorrow) > 0 && X509_cmp_time(X509_get0_notAfter(ca), &tomorrow) > 0;
}

}  // namespace

Result<Certificates> ensureCertificates(const std::filesystem::path& stateDir) {
  std::error_code ec;
  std::filesystem::create_directories(stateDir, ec);
  if (ec) return fail(Error(format("cannot create %q: %s", stateDir.string(), ec.message())));

  Certificates out;
  // Made absolute because this path is handed to clients, which may run from another folder.
  out.caFile = std::filesystem::absolute(stateDir / "ca.pem");
  const auto caKeyFile = stateDir / "ca-key.pem";
  const auto certFile = stateDir / "server.pem";
  const auto keyFile = stateDir / "server-key.pem";

  if (std::filesystem::exists(out.caFile) && std::filesystem::exists(certFile) && std::filesystem::exists(keyFile)) {
    const std::string caPem = readText(out.caFile), certPem = readText(certFile), keyPem = readText(keyFile);
    X509Ptr ca = certFromPem(caPem), server = certFromPem(certPem);
    KeyPtr key = keyFromPem(keyPem);
    if (usable(ca.get(), server.get(), key.get())) {
      // The chain the server presents: the leaf first, then the CA, matching the order used for a
      // new pair below.
      out.serverCertPem = certPem + caPem;
      out.serverKeyPem = keyPem;
      out.reused = true;
      return out;
    }
  }

  // Both keys are always new, so a rejected pair also replaces the CA. Clients must take the new
  // ca.pem.
  KeyPtr caKey(EVP_EC_gen("P-256"));
  KeyPtr serverKey(EVP_EC_gen("P-256"));
  if (!caKey || !serverKey) return fail(Error("cannot make EC keys"));
  X509Ptr ca = makeCert(caKey.get(), "LiratoSound devserver test CA", nullptr, caKey.get(), kCaDays);
  if (!ca) return fail(Error("cannot make the test CA"));
  X509Ptr server = makeCert(serverKey.get(), "localhost", ca.get(), caKey.get(), kServerDays);
  if (!server) return fail(Error("cannot make the server certificate"));

  const std::string caPem = certToPem(ca.get()), certPem = certToPem(server.get());
  out.serverKeyPem = keyToPem(serverKey.get());
  out.serverCertPem = certPem + caPem;
  // All four writes run before any result is checked, since the list is built first. The first
  // failure is returned, keys before certificates.
  for (Error e : {writeText(caKeyFile, keyToPem(caKey.get()), true), writeText(keyFile, out.serverKeyPem, true),
                  writeText(certFile, certPem, false), writeText(out.caFile, caPem, false)}) {
    if (e) return fail(e);
  }
  return out;
}

}  // namespace lirato::devserver
