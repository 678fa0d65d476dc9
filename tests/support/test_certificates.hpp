#pragma once
// A throw-away certificate authority and a server certificate for 127.0.0.1 and localhost,
// made with OpenSSL when a test runs.

#include <filesystem>

namespace qelmar::test {

struct TestCertificates {
  std::filesystem::path ca_cert;      // PEM; give it to HttpClientOptions::extra_ca_file
  std::filesystem::path server_cert;  // PEM, signed by the CA
  std::filesystem::path server_key;   // PEM, unencrypted
};

// Writes ca.pem, server.pem and server-key.pem into `folder` (which must exist).
// Throws std::runtime_error on failure.
TestCertificates make_test_certificates(const std::filesystem::path& folder);

}  // namespace qelmar::test
