/*
 * Builds the object that checks signed catalogs and turns its refusals into messages for the user.
 * make_catalog_verifier reads the configured keys once; loaders then share the verifier by
 * pointer, and trust_failure_texts reads back afterwards what it refused.
 */
#include "desktop/catalog/catalog_trust.hpp"

#include <algorithm>

#include "desktop/texts.hpp"

namespace qelmar::desktop {

std::string latest_manifest_role(std::string_view item_id) {
  return "latest:" + std::string(item_id);
}

std::shared_ptr<CatalogVerifier> make_catalog_verifier(
    const std::optional<std::filesystem::path>& app_data_dir,
    const std::vector<std::string>& key_texts) {
  if (key_texts.empty()) return nullptr;
  std::vector<MinisignPublicKey> keys;
  for (const auto& text : key_texts) {
    // An unreadable key is dropped, yet the verifier is built even when no key is left; a non-null
    // verifier keeps the loaders asking for signatures, where null would switch them off.
    if (auto key = parse_minisign_public_key(text)) keys.push_back(std::move(*key));
  }
  // Without an application-data folder no version can be kept; an in-memory database still
  // refuses a rollback within this run.
  const std::filesystem::path database =
      app_data_dir && !app_data_dir->empty() ? *app_data_dir / "state.sqlite" : ":memory:";
  return std::make_shared<CatalogVerifier>(std::move(keys), database);
}

std::string trust_failure_text(const TrustFailure& failure) {
  switch (failure.kind) {
    case TrustFailureKind::BadSignature:
      return std::string(texts::kCatalogSignatureInvalid);
    case TrustFailureKind::WrongRole:
      return std::string(texts::kCatalogRoleMismatch);
    case TrustFailureKind::Expired:
      return texts::catalog_expired(failure.expires);
    case TrustFailureKind::Rollback:
      return texts::catalog_rollback(failure.version, failure.highest);
  }
  return std::string(texts::kCatalogSignatureInvalid);
}

std::vector<std::string> trust_failure_texts(const CatalogVerifier& verifier) {
  std::vector<std::string> out;
  for (const auto& failure : verifier.failures()) {
    auto text = trust_failure_text(failure);
    // Two refusals count as the same only if their whole text matches, so rollbacks to versions 3
    // and 4 both stay.
    if (std::find(out.begin(), out.end(), text) == out.end()) out.push_back(std::move(text));
  }
  return out;
}

}  // namespace qelmar::desktop
