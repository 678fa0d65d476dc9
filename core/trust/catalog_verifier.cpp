/*
 * Decides whether a signed document may be used. Both public verify calls feed one chain of checks
 * that runs from signature to role, expiry and version, and stops at the first refusal. The chain
 * keeps two kinds of failure apart: a refusal is logged and becomes a verification error, while a
 * state database error passes through unlogged. An accepted newer version is either recorded at
 * once or, while deferring, held in a list until the caller raises or drops it.
 */
#include "core/trust/catalog_verifier.hpp"

#include <chrono>

namespace qelmar {
namespace {

// Two lowercase digits per byte, high half first: 0xAB gives 10 and 11, hence "ab". The digest is
// stored and compared in this form.
std::string hex_of(const MinisignPrehash& bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const unsigned char byte : bytes) {
    text += digits[byte >> 4];
    text += digits[byte & 15];
  }
  return text;
}

std::int64_t system_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

TrustFailure bad_signature(std::string_view role, std::string detail) {
  return TrustFailure{
      TrustFailureKind::BadSignature, std::string(role), std::move(detail), {}, 0, 0};
}

}  // namespace

CoreError trust_error(const TrustFailure& failure) {
  return CoreError::verification_failed(failure.role + ": " + failure.detail);
}

// An empty `clock` falls back to the system time. The database path is only stored here; nothing
// is opened yet.
CatalogVerifier::CatalogVerifier(std::vector<MinisignPublicKey> keys,
                                 std::filesystem::path state_database, Clock clock)
    : keys_(std::move(keys)),
      state_database_(std::move(state_database)),
      clock_(clock ? std::move(clock) : Clock(system_now)) {}

Result<std::vector<MinisignPublicKey>> CatalogVerifier::read_keys(
    const std::vector<std::string>& key_texts) {
  std::vector<MinisignPublicKey> keys;
  for (const auto& text : key_texts) {
    auto key = parse_minisign_public_key(text);
    QELMAR_CHECK(key);
    keys.push_back(std::move(*key));
  }
  return keys;
}

Result<CatalogComment> CatalogVerifier::verify(std::string_view role, std::string_view document,
                                               std::string_view signature_text) {
  // The hash is passed as a function so that a document refused for its signature text or key is
  // never hashed.
  return remember(check(
      role, [document] { return minisign_prehash(document); }, signature_text));
}

Result<CatalogComment> CatalogVerifier::verify_prehashed(std::string_view role,
                                                         const MinisignPrehash& prehash,
                                                         std::string_view signature_text) {
  return remember(check(
      role, [&prehash] { return prehash; }, signature_text));
}

// Unpacks the two layers: an outer error is returned as it is, an inner one is added to failures_
// and converted.
Result<CatalogComment> CatalogVerifier::remember(Result<Checked> checked) {
  QELMAR_CHECK(checked);
  if (*checked) return std::move(**checked);
  failures_.push_back(checked->error());
  return fail(trust_error(checked->error()));
}

// The pointer leads into the ratchet_ member, so it must not outlive the verifier. If opening
// fails, ratchet_ stays empty and the next call tries again.
Result<VersionRatchet*> CatalogVerifier::ratchet() {
  if (!ratchet_) {
    auto opened = VersionRatchet::open(state_database_);
    QELMAR_CHECK(opened);
    ratchet_.emplace(std::move(*opened));
  }
  return &*ratchet_;
}

Result<void> CatalogVerifier::raise_deferred() {
  deferring_ = false;
  // With nothing noted, the database is not opened at all.
  if (deferred_.empty()) return {};
  QELMAR_LET(versions, ratchet());
  for (const auto& noted : deferred_) {
    QELMAR_CHECK(versions->raise(noted.role, noted.key_id, noted.accepted));
  }
  // Reached only when every raise succeeded; after a failure the whole list is kept, and a later
  // call goes through it again.
  deferred_.clear();
  return {};
}

CoreError CatalogVerifier::refuse_unsigned(std::string_view role, const std::string& detail) {
  failures_.push_back(bad_signature(role, "no signature: " + detail));
  return trust_error(failures_.back());
}

Result<CatalogVerifier::Checked> CatalogVerifier::check(
    std::string_view role, const std::function<MinisignPrehash()>& prehash_of,
    std::string_view signature_text) {
  const auto refuse = [](TrustFailure failure) {
    return Result<Checked>(Checked(tl::unexpected(std::move(failure))));
  };
  if (!minisign_library_ready()) {
    return refuse(bad_signature(role, "the signature library cannot be initialised"));
  }
  // 1. A valid signature by a trusted key.
  if (signature_text.empty()) return refuse(bad_signature(role, "missing or empty signature"));
  if (signature_text.size() > kMaxSignatureBytes) {
    return refuse(bad_signature(role, "signature file larger than 4 KiB"));
  }
  auto signature = parse_minisign_signature(signature_text);
  if (!signature) return refuse(bad_signature(role, signature.error().detail()));
  if (!signature->prehashed()) {
    return refuse(bad_signature(role, "not a prehashed signature (sign without -l)"));
  }
  const MinisignPublicKey* key = nullptr;
  for (const auto& trusted : keys_) {
    // Matching the id only selects a key; the proof is the verification below. If two trusted keys
    // share an id, the later one is used.
    if (trusted.key_id == signature->key_id) key = &trusted;
  }
  if (key == nullptr) {
    // Built only to format the unknown id as hex for the message; it holds no key material and
    // verifies nothing.
    const MinisignPublicKey signer{"Ed", signature->key_id, {}};
    return refuse(
        bad_signature(role, "signed by an untrusted key (key id " + signer.key_id_hex() + ")"));
  }
  const MinisignPrehash prehash = prehash_of();
  switch (minisign_verify_prehashed(prehash, *signature, *key)) {
    case MinisignVerdict::SignatureMismatch:
      return refuse(bad_signature(role, "the signature does not match the document"));
    case MinisignVerdict::TrustedCommentMismatch:
      return refuse(bad_signature(role, "the trusted comment does not verify"));
    case MinisignVerdict::Valid:
      break;
  }
  // Parsed only now, because role, version and expiry mean nothing until the trusted comment
  // itself has verified.
  auto comment = parse_catalog_comment(signature->trusted_comment);
  if (!comment) return refuse(bad_signature(role, comment.error().detail()));

  // 2. The role this document is fetched for.
  if (comment->role != role) {
    return refuse(TrustFailure{TrustFailureKind::WrongRole,
                               std::string(role),
                               "signed for role '" + comment->role + "'",
                               {},
                               0,
                               0});
  }
  // 3. Not expired.
  if (comment->expires_epoch <= clock_()) {
    return refuse(TrustFailure{TrustFailureKind::Expired, std::string(role),
                               "expired at " + comment->expires, comment->expires, 0, 0});
  }
  // 4. Not older than what was accepted before; the same version only with the same bytes.
  QELMAR_LET(versions, ratchet());
  const std::string key_id = key->key_id_hex();
  QELMAR_LET(highest, versions->highest(role, key_id));
  // The digest travels with the version, so that a later document with the same number can be told
  // apart. With version 7 on record, 6 is a rollback, 7 passes only with an equal digest, and 8
  // passes and is recorded.
  const AcceptedVersion offered{comment->version, hex_of(prehash)};
  if (highest) {
    const auto& known = *highest;
    if (offered.version < known.version) {
      return refuse(TrustFailure{
          TrustFailureKind::Rollback,
          std::string(role),
          "version " + std::to_string(offered.version) + " < " + std::to_string(known.version),
          {},
          offered.version,
          known.version});
    }
    if (offered.version == known.version && offered.digest != known.digest) {
      return refuse(bad_signature(
          role, "another document was accepted at version " + std::to_string(known.version)));
    }
  }
  // The same document again (every read of the cache) has nothing to record.
  if (!highest || offered.version > highest->version) {
    if (deferring_) {
      // Held in memory only, until raise_deferred() writes it or drop_deferred() forgets it.
      deferred_.push_back({std::string(role), key_id, offered});
    } else {
      QELMAR_CHECK(versions->raise(role, key_id, offered));
    }
  }
  return Checked(std::move(*comment));
}

}  // namespace qelmar
