#pragma once
// Checks the minisign signature of an update archive (core/trust reads and checks minisign).
//
// Both inputs are Base64 texts of whole minisign files:
// - the public key file: "untrusted comment: ..." and the Base64 of "Ed" + key id (8 bytes) +
//   Ed25519 public key (32 bytes);
// - the signature file: "untrusted comment: ...", the Base64 of the algorithm ("Ed" plain,
//   "ED" prehashed) + key id + signature (64 bytes), "trusted comment: <text>", and the Base64
//   global signature over the signature followed by <text>.

#include <string_view>

#include "core/error/error.hpp"

namespace qelmar {

// Succeeds only when `data` is signed by `public_key`: algorithm known, key ids equal, the
// signature and the global signature (which covers the trusted comment) valid. Every failure is
// VerificationFailed whose detail is the updater's text ("the update signature does not match
// the downloaded file").
Result<void> verify_update_signature(std::string_view data, std::string_view signature,
                                     std::string_view public_key);

}  // namespace qelmar
