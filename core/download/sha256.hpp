#pragma once
// SHA-256 over OpenSSL's EVP interface, fed in pieces, and of whole files.

#include <filesystem>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/error/error.hpp"

namespace qelmar {

class Sha256 {
 public:
  // Fails only when OpenSSL cannot set up a digest (out of memory).
  static Result<Sha256> create();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;
  ~Sha256();

  Result<void> update(std::string_view bytes);
  // The digest as 64 lower-case hexadecimal digits; the object cannot be fed afterwards.
  Result<std::string> finish_hex();

 private:
  struct Context;
  explicit Sha256(std::unique_ptr<Context> context);
  std::unique_ptr<Context> context_;
};

// The lower-case hexadecimal SHA-256 of the whole file, read in 64 KiB blocks. Failures of
// the file are CoreError::io; a stop requested through `stop` ends it between two blocks with
// CoreError::cancelled("verification").
Result<std::string> sha256_file(const std::filesystem::path& path, std::stop_token stop = {});

// ASCII case-insensitive equality of two digests (same length, A-Z folded to a-z).
bool same_digest(std::string_view a, std::string_view b) noexcept;

}  // namespace qelmar
