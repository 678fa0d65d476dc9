#pragma once
// Verification of a signed catalog or release manifest before it is parsed. The document comes
// with a detached minisign signature (prehashed form only; legacy signatures are refused) whose
// trusted comment names the role, version and expiry (see trusted_comment.hpp). Checks, in this
// order: a valid signature by a trusted key, the expected role, an expiry in the future, and a
// version not below the highest one accepted for that role and key (an equal version must be
// the same bytes). An accepted version is recorded in the state database, which a verifier
// opens at its first check and keeps open while it lives (one thread at a time, like the
// connection).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/error.hpp"
#include "core/trust/minisign.hpp"
#include "core/trust/trusted_comment.hpp"
#include "core/trust/version_ratchet.hpp"

namespace qelmar {

// The most a signature file may hold.
inline constexpr std::uint64_t kMaxSignatureBytes = 4096;

enum class TrustFailureKind {
  BadSignature,  // missing, malformed, untrusted key, not matching, unreadable comment
  WrongRole,
  Expired,
  Rollback,
};

struct TrustFailure {
  TrustFailureKind kind = TrustFailureKind::BadSignature;
  std::string role;           // the role that was expected
  std::string detail;         // English, for logs and tests
  std::string expires;        // Expired: the expiry as signed
  std::uint64_t version = 0;  // Rollback: the offered version...
  std::uint64_t highest = 0;  // ...and the highest one accepted

  bool operator==(const TrustFailure&) const = default;
};

class CatalogVerifier {
 public:
  using Clock = std::function<std::int64_t()>;  // seconds since 1970-01-01 UTC

  // `keys` are the trusted public keys; `state_database` holds the accepted versions.
  CatalogVerifier(std::vector<MinisignPublicKey> keys, std::filesystem::path state_database,
                  Clock clock = {});

  // Reads every text of `key_texts` as a public key; fails on the first one that is none.
  static Result<std::vector<MinisignPublicKey>> read_keys(
      const std::vector<std::string>& key_texts);

  // The checks above for `document` and the text of its signature file. A refusal is
  // VerificationFailed (its detail starts with the role) and is remembered in failures(); a
  // state database that cannot be read or written fails with its own error.
  Result<CatalogComment> verify(std::string_view role, std::string_view document,
                                std::string_view signature_text);
  // The same checks for a document whose prehash the caller computed as its bytes arrived
  // (minisign_prehash(), or a MinisignHasher fed every byte of it). The prehash also stands for
  // the bytes where an equal version must be the same document.
  Result<CatalogComment> verify_prehashed(std::string_view role, const MinisignPrehash& prehash,
                                          std::string_view signature_text);

  // Records a document whose signature could not be had at all (not served, too large) as a
  // refused one and returns its error.
  CoreError refuse_unsigned(std::string_view role, const std::string& detail);

  // Every refusal since the verifier was made, oldest first.
  const std::vector<TrustFailure>& failures() const noexcept { return failures_; }

  // From now on a newly accepted version is only noted, not yet recorded, so that a caller who
  // stores the documents first records them after (raise_deferred): a power cut in between
  // then leaves a stored document newer than the record, which reads, never one older, which
  // would be refused as a rollback.
  void defer_raises() noexcept { deferring_ = true; }
  bool deferring() const noexcept { return deferring_; }
  // Records every version noted since defer_raises(), each unless a higher one is stored, and
  // records at once again from then on.
  Result<void> raise_deferred();
  // Forgets the versions noted since defer_raises() (their documents were not stored), and
  // records at once again from then on.
  void drop_deferred() noexcept {
    deferred_.clear();
    deferring_ = false;
  }

 private:
  // The outer result fails only when the state database does.
  using Checked = tl::expected<CatalogComment, TrustFailure>;
  // `prehash_of` is called once, only when a trusted signature is there to check.
  Result<Checked> check(std::string_view role, const std::function<MinisignPrehash()>& prehash_of,
                        std::string_view signature_text);
  Result<CatalogComment> remember(Result<Checked> checked);
  // The state database, opened at the first check that needs it and kept for the next ones.
  Result<VersionRatchet*> ratchet();

  std::vector<MinisignPublicKey> keys_;
  std::filesystem::path state_database_;
  std::optional<VersionRatchet> ratchet_;
  Clock clock_;
  std::vector<TrustFailure> failures_;
  struct Deferred {
    std::string role;
    std::string key_id;
    AcceptedVersion accepted;
  };
  bool deferring_ = false;
  std::vector<Deferred> deferred_;
};

// "<role>: <English detail>".
CoreError trust_error(const TrustFailure& failure);

}  // namespace qelmar
