/*
 * Makes an EC P-256 key and a self-signed X.509 certificate for CN "localhost". The certificate
 * has serial 1, is valid from now for 3600 seconds and is signed with SHA-256, and both are
 * written as PEM files. CertificateFiles creates a private directory with mkdtemp, writes cert.pem
 * and key.pem into it, and removes the whole directory in its destructor.
 */
#include "tests/support/tls_certificate.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>

namespace hosting::testing {

namespace fs = std::filesystem;

void write_self_signed_certificate(const fs::path& cert_path, const fs::path& key_path) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"), EVP_PKEY_free);
  std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
  if (!key || !cert) throw std::runtime_error("cannot make a test certificate");
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600);
  X509_set_pubkey(cert.get(), key.get());
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
  // Issuer and subject are the same name, which makes the certificate self-signed.
  X509_set_issuer_name(cert.get(), name);
  X509_sign(cert.get(), key.get(), EVP_sha256());
  std::unique_ptr<FILE, decltype(&std::fclose)> f(std::fopen(cert_path.c_str(), "w"), std::fclose);
  if (!f || PEM_write_X509(f.get(), cert.get()) != 1) {
    throw std::runtime_error("cannot write " + cert_path.string());
  }
  // Resetting `f` closes the certificate file, flushing it, before the key file is opened.
  f.reset(std::fopen(key_path.c_str(), "w"));
  // The null cipher and callback arguments write the key without a passphrase.
  if (!f || PEM_write_PrivateKey(f.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    throw std::runtime_error("cannot write " + key_path.string());
  }
}

CertificateFiles::CertificateFiles() {
  std::string tmpl = (fs::temp_directory_path() / "tolvaran-tls-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("cannot make a temp folder");
  dir = tmpl;
  cert = dir / "cert.pem";
  key = dir / "key.pem";
  write_self_signed_certificate(cert, key);
}

CertificateFiles::~CertificateFiles() {
  std::error_code ignored;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  fs::remove_all(dir, ignored);
}

}  // namespace hosting::testing
