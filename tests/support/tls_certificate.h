#pragma once

#include <filesystem>

namespace hosting::testing {

// Writes a self-signed certificate for "localhost" (valid for an hour) and
// its key, both as PEM files.
void write_self_signed_certificate(const std::filesystem::path& cert,
                                   const std::filesystem::path& key);

// A self-signed certificate and its key in a temporary folder of their own,
// removed with it.
struct CertificateFiles {
  std::filesystem::path dir;
  std::filesystem::path cert;
  std::filesystem::path key;

  CertificateFiles();
  ~CertificateFiles();
  CertificateFiles(const CertificateFiles&) = delete;
  CertificateFiles& operator=(const CertificateFiles&) = delete;
};

}  // namespace hosting::testing
