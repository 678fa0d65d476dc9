#pragma once
// Studio catalogs in the shell: the list of sources in effect, its edits with the user's texts,
// and loading every studio catalog through its cache, checked against the studio's own key under
// the role "studio:<name>", into the assembled catalog.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/catalog/studio_sources.hpp"
#include "core/fleet/managed_policy.hpp"
#include "core/model/catalog.hpp"
#include "desktop/shell_context.hpp"
#include "desktop/text_result.hpp"

namespace qelmar::desktop {

// What a studio's managed policy says about catalog sources (its CatalogSources and
// AllowUserSources), as the policy reader hands it over.
struct ManagedCatalogSources {
  std::vector<StudioSource> sources;
  bool allow_user_sources = true;
};

// The policy's sources (marked managed), then, when the policy allows them, the user's sources
// whose name and address no policy source takes; ordered by name. Without a policy, the user's.
std::vector<StudioSource> combine_catalog_sources(
    const std::optional<ManagedCatalogSources>& policy, std::vector<StudioSource> user);

// What `policy` says about catalog sources; nothing when it says nothing about them.
std::optional<ManagedCatalogSources> policy_catalog_sources(
    const std::optional<ManagedPolicy>& policy);

// The studio sources in effect: combine_catalog_sources of `policy` and the user's own (added
// with `qelmar sources add` or the settings page). Every reader of the sources goes through this.
TextResult<std::vector<StudioSource>> effective_catalog_sources(
    const std::optional<std::filesystem::path>& app_data_dir,
    const std::optional<ManagedCatalogSources>& policy);
// The same under the administrator's policy in effect now (current_managed_policy).
TextResult<std::vector<StudioSource>> effective_catalog_sources(
    const std::optional<std::filesystem::path>& app_data_dir);

// Adds a user source after checking, in this order: the name, the address (https only), the key
// (required, a minisign public key), then that neither name nor address is listed yet. Every
// refusal is one line and changes nothing.
TextResult<StudioSource> add_catalog_source(
    const std::optional<std::filesystem::path>& app_data_dir, StudioSource source);
// Removes a user source and its cached catalog; the items it installed stay installed.
TextResult<void> remove_catalog_source(const std::optional<std::filesystem::path>& app_data_dir,
                                       const std::string& name);

// <app data>/catalog/studio-<name>.json
std::filesystem::path studio_cache_path(const std::filesystem::path& app_data_dir,
                                        std::string_view name);

struct StudioMerge {
  std::vector<std::pair<std::string, bool>> sources;  // name, and whether it was loaded and merged
  std::map<std::string, std::string> item_sources;    // item id -> studio source name
  std::vector<std::string> trust_failures;            // "<name>：<reason>", distinct
  std::vector<std::string> refused_items;             // an id held by another source
};

// Loads each source's catalog (forced or through its fresh cache, falling back to the cache of
// any age as the vendor's catalogs do) and appends its items to `working`. An item whose id the
// working catalog holds already, or which is installed from another source, is left out with a
// text naming both sources. A source that cannot be loaded or whose items do not merge adds
// nothing.
StudioMerge merge_studio_catalogs(Catalog& working, const ShellContext& context,
                                  const std::vector<StudioSource>& sources, bool force_refresh);

// The name of an item's source for the user's texts: the studio's name, or the vendor's.
std::string source_display_name(const std::optional<std::string>& source);

// start_install's check: an item installed from one source is never replaced by another
// source's item of the same id (nothing: the vendor's catalogs). The refusal names both.
TextResult<void> check_item_source(const std::optional<std::filesystem::path>& app_data_dir,
                                   const std::string& item_id,
                                   const std::optional<std::string>& source);
// Records the source of an item whose install has started.
TextResult<void> record_item_source(const std::optional<std::filesystem::path>& app_data_dir,
                                    const std::string& item_id,
                                    const std::optional<std::string>& source);

}  // namespace qelmar::desktop
