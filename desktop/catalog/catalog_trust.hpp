#pragma once
// The signature checks of the vendor's catalogs and release manifests: the verifier built from
// the trusted keys of the build, and the texts of its refusals.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/trust/catalog_verifier.hpp"
#include "desktop/shell_context.hpp"

namespace qelmar::desktop {

// The roles of the vendor's documents.
inline constexpr std::string_view kPluginsRole = "plugins";
inline constexpr std::string_view kThreeDsMaxPluginsRole = "3dsmax-plugins";
inline constexpr std::string_view kMaterialsRole = "materials";
// "latest:" + the item's id.
std::string latest_manifest_role(std::string_view item_id);

// Nothing when the build trusts no key (documents are read unsigned). Otherwise a verifier whose
// accepted versions live in the state database under `app_data_dir`; a configured key that is
// not a minisign public key is left out, so that a broken setting refuses rather than trusts.
std::shared_ptr<CatalogVerifier> make_catalog_verifier(
    const std::optional<std::filesystem::path>& app_data_dir,
    const std::vector<std::string>& key_texts);

// The user's text of a refusal: "目录签名无效", "目录已过期（<expires>）",
// "目录版本回退（<n> < <m>）" or "目录用途不符".
std::string trust_failure_text(const TrustFailure& failure);

// The distinct texts of the verifier's refusals, in the order they happened.
std::vector<std::string> trust_failure_texts(const CatalogVerifier& verifier);

}  // namespace qelmar::desktop
