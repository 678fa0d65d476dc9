#pragma once
// minisign public keys and signatures (Ed25519, plain or over a BLAKE2b-512 prehash), read from
// their text forms and checked with libsodium.
//
// - a public key is the Base64 of "Ed" + key id (8 bytes) + Ed25519 public key (32 bytes), alone
//   on a line or as the key line of a public-key file ("untrusted comment: ..." first);
// - a signature file holds "untrusted comment: ...", the Base64 of the algorithm ("Ed" plain,
//   "ED" prehashed) + key id + signature (64 bytes), "trusted comment: <text>", and the Base64
//   global signature over the signature followed by <text>.

#include <array>
#include <memory>
#include <string>
#include <string_view>

#include "core/error/error.hpp"

namespace qelmar {

struct MinisignPublicKey {
  std::string algorithm;  // "Ed"
  std::string key_id;     // 8 bytes
  std::string key;        // 32 bytes

  // The key id as minisign prints it (16 upper-case hexadecimal digits).
  std::string key_id_hex() const;
  bool operator==(const MinisignPublicKey&) const = default;
};

struct MinisignSignature {
  std::string algorithm;  // "Ed" (legacy) or "ED" (prehashed); others are kept for the caller
  std::string key_id;     // 8 bytes
  std::string signature;  // 64 bytes
  std::string trusted_comment;
  std::string global_signature;  // 64 bytes

  bool prehashed() const noexcept { return algorithm == "ED"; }
  bool legacy() const noexcept { return algorithm == "Ed"; }
};

// BLAKE2b-512 of the data, the message a prehashed signature signs.
using MinisignPrehash = std::array<unsigned char, 64>;
MinisignPrehash minisign_prehash(std::string_view data);

// The same prehash fed in pieces as they arrive (a body from the network, a file read in
// blocks), so that no second pass over the whole text is needed: the pieces fed, joined, give
// what minisign_prehash() gives for them.
class MinisignHasher {
 public:
  MinisignHasher();
  MinisignHasher(MinisignHasher&&) noexcept;
  MinisignHasher& operator=(MinisignHasher&&) noexcept;
  ~MinisignHasher();

  void update(std::string_view piece);
  // The prehash of everything fed so far; the hasher is spent afterwards. VerificationFailed
  // when the hash function failed on the way (then no prehash stands for the bytes).
  Result<MinisignPrehash> finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Base64 (standard alphabet, padding required) to bytes; white space is skipped. Failure:
// VerificationFailed "invalid Base64 text".
Result<std::string> minisign_base64_decode(std::string_view text);

// A public key line or a whole public-key file. Failures are VerificationFailed: not Base64,
// not 42 bytes, or an algorithm other than "Ed".
Result<MinisignPublicKey> parse_minisign_public_key(std::string_view text);

// A signature file's text. Failures are VerificationFailed: fewer than four lines, a first line
// that is no untrusted comment, a third line that is no trusted comment, or signatures of the
// wrong length. Lines may end in "\r\n"; text after the fourth line is ignored.
Result<MinisignSignature> parse_minisign_signature(std::string_view text);

// The signature over `data` (plain for "Ed", over its prehash for "ED"); false for another
// algorithm. The key ids are not compared here.
bool minisign_signature_matches(std::string_view data, const MinisignSignature& signature,
                                const MinisignPublicKey& key);
// The same for a prehashed signature whose prehash the caller computed already.
bool minisign_prehashed_signature_matches(const MinisignPrehash& prehash,
                                          const MinisignSignature& signature,
                                          const MinisignPublicKey& key);
// The global signature, which covers the signature and the trusted comment.
bool minisign_trusted_comment_matches(const MinisignSignature& signature,
                                      const MinisignPublicKey& key);

// A whole check of a signature by `key`: the signature over the data, then the global signature
// over the trusted comment; the first that fails decides. The key ids are not compared here.
enum class MinisignVerdict { Valid, SignatureMismatch, TrustedCommentMismatch };
MinisignVerdict minisign_verify(std::string_view data, const MinisignSignature& signature,
                                const MinisignPublicKey& key);
MinisignVerdict minisign_verify_prehashed(const MinisignPrehash& prehash,
                                          const MinisignSignature& signature,
                                          const MinisignPublicKey& key);

// Initialises libsodium once; false when it cannot be.
bool minisign_library_ready();

}  // namespace qelmar
