#pragma once

#include <filesystem>
#include <string>

namespace platform::httpserver {

// A self-signed certificate with its private key (P-256), made fresh for a
// run so no key is ever checked in. It names 127.0.0.1 and "localhost", is
// its own authority, and is valid from an hour ago for a day.
struct SelfSignedCertificate {
  std::string certificatePEM;
  std::string privateKeyPEM;

  // Throws std::runtime_error when OpenSSL fails.
  static SelfSignedCertificate make();

  // Writes the certificate (not the key): the file a client trusts.
  void writeCertificate(const std::filesystem::path& file) const;
};

}  // namespace platform::httpserver
