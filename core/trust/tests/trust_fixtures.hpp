#pragma once
// Signing keys made at test time with libsodium, writing the files minisign writes, so that a
// test can sign with any trusted comment and in either form.

#include <cstdint>
#include <string>
#include <string_view>

namespace qelmar::test {

class TestSigningKey {
 public:
  TestSigningKey();  // a new random key pair and key id

  // The public key line ("RW..."), as a trusted-key setting or `sources add --key` takes it.
  std::string public_key_line() const;
  // The text of a signature file of `data` with this trusted comment.
  std::string sign(std::string_view data, std::string_view trusted_comment,
                   bool legacy = false) const;
  // The trusted comment "qelmar-catalog role=<role> version=<version> expires=<expires>".
  static std::string comment(std::string_view role, std::uint64_t version,
                             std::string_view expires = "2099-01-01T00:00:00Z");

 private:
  std::string key_id_;
  std::string public_key_;  // 32 bytes
  std::string secret_key_;  // 64 bytes
};

// Base64 of `bytes` (standard alphabet, padded).
std::string to_base64(std::string_view bytes);

}  // namespace qelmar::test
