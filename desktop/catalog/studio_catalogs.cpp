/*
 * Manages the catalog sources of studios and merges their items into the working catalog. The
 * source list is combined from the managed policy and the user's entries in the state database;
 * add_catalog_source and remove_catalog_source edit only the latter. merge_studio_catalogs loads
 * each source in turn under its own key and role and appends the items whose ids are free.
 * Ownership of ids links the parts: item_sources holds it for the merged catalog, the store for
 * installed items, where record_item_source writes it and check_item_source compares it.
 */
#include "desktop/catalog/studio_catalogs.hpp"

#include <algorithm>
#include <memory>
#include <set>
#include <system_error>

#include "core/catalog/cached_catalog_provider.hpp"
#include "core/model/identifier.hpp"
#include "core/trust/catalog_verifier.hpp"
#include "desktop/catalog/catalog_trust.hpp"
#include "desktop/catalog/remote_catalogs.hpp"
#include "desktop/catalog/source_texts.hpp"
#include "desktop/managed_policy.hpp"
#include "desktop/settings/user_settings.hpp"
#include "desktop/texts.hpp"
#include "desktop/workspace/workspace.hpp"

namespace qelmar::desktop {
namespace fs = std::filesystem;

namespace {

// The source list of the state database under `app_data_dir`.
TextResult<StudioSourceStore> open_sources(const std::optional<fs::path>& app_data_dir) {
  auto paths = workspace_paths(app_data_dir);
  QELMAR_CHECK(paths);
  auto store = StudioSourceStore::open(paths->state_path);
  if (!store) return text_error(std::string(texts::kSourceStoreFailed) + store.error().to_string());
  return std::move(*store);
}

// Turns a core error into display text with the store prefix. The void case is split off at
// compile time, because it has no value to move out.
template <class T>
TextResult<T> store_result(Result<T> result) {
  if (!result)
    return text_error(std::string(texts::kSourceStoreFailed) + result.error().to_string());
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}

// Trims blanks and line breaks at both ends (a key pasted from a file keeps its newline).
std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  // Text of blanks only gives an empty string; without this return, substr would throw for a start
  // of npos. For two blanks, abc and a newline, first is 2, last is 4 and the length 3.
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

void add_distinct(std::vector<std::string>& texts, std::string text) {
  if (std::find(texts.begin(), texts.end(), text) == texts.end()) texts.push_back(std::move(text));
}

}  // namespace

// Managed sources go in first, and the user's entries follow only where neither name nor address
// is taken. With a managed b at address 1, a user's a at address 2 is kept and a user's c at
// address 1 is dropped. Without a policy the user's list is returned in its given order.
std::vector<StudioSource> combine_catalog_sources(
    const std::optional<ManagedCatalogSources>& policy, std::vector<StudioSource> user) {
  if (!policy) return user;
  std::vector<StudioSource> sources;
  for (auto source : policy->sources) {
    source.managed = true;
    sources.push_back(std::move(source));
  }
  if (policy->allow_user_sources) {
    for (auto& source : user) {
      const bool taken = std::any_of(
          policy->sources.begin(), policy->sources.end(), [&](const StudioSource& managed) {
            return managed.name == source.name || managed.url == source.url;
          });
      if (!taken) sources.push_back(std::move(source));
    }
  }
  // The order matters to merge_studio_catalogs: of two sources offering the same id, the earlier
  // in the list gets it.
  std::sort(sources.begin(), sources.end(),
            [](const StudioSource& a, const StudioSource& b) { return a.name < b.name; });
  return sources;
}

std::optional<ManagedCatalogSources> policy_catalog_sources(
    const std::optional<ManagedPolicy>& policy) {
  // This asks whether the settings are present, not what they say: allow_user_sources set to false
  // alone still gives a policy, one with no sources that blocks the user's.
  if (!policy || (!policy->catalog_sources && !policy->allow_user_sources)) return std::nullopt;
  ManagedCatalogSources sources;
  for (const auto& source : policy->catalog_sources.value_or(std::vector<PolicyCatalogSource>{}))
    sources.sources.push_back({source.name, source.url, source.key, true});
  sources.allow_user_sources = policy->allow_user_sources.value_or(true);
  return sources;
}

TextResult<std::vector<StudioSource>> effective_catalog_sources(
    const std::optional<fs::path>& app_data_dir) {
  return effective_catalog_sources(app_data_dir, policy_catalog_sources(current_managed_policy()));
}

TextResult<std::vector<StudioSource>> effective_catalog_sources(
    const std::optional<fs::path>& app_data_dir,
    const std::optional<ManagedCatalogSources>& policy) {
  // Reading the list never creates the state database: no database, no user sources.
  std::vector<StudioSource> user;
  std::error_code ec;
  if (app_data_dir && !app_data_dir->empty() &&
      fs::exists(workspace_paths_under(*app_data_dir).state_path, ec)) {
    auto store = open_sources(app_data_dir);
    QELMAR_CHECK(store);
    auto listed = store_result(store->list());
    QELMAR_CHECK(listed);
    user = std::move(*listed);
  }
  return combine_catalog_sources(policy, std::move(user));
}

TextResult<StudioSource> add_catalog_source(const std::optional<fs::path>& app_data_dir,
                                            StudioSource source) {
  // Only a policy that forbids user sources stops here; one that merely lists sources lets the
  // addition go on.
  if (const auto policy = policy_catalog_sources(current_managed_policy());
      policy && !policy->allow_user_sources) {
    return text_error(std::string(texts::kSourcesManaged));
  }
  if (!validate_source_name(source.name)) {
    return text_error(std::string(texts::kSourceNameInvalid) + source.name);
  }
  // The scheme alone has 8 characters, so an address needs at least one more.
  if (!starts_with_https(source.url) || source.url.size() <= 8) {
    return text_error(std::string(texts::kSourceUrlNotHttps) + source.url);
  }
  // Trimming comes first: a newline at the end would otherwise make the last line, which is kept
  // below, an empty one.
  source.key = trimmed(source.key);
  if (source.key.empty()) return text_error(std::string(texts::kSourceKeyMissing));
  auto key = parse_minisign_public_key(source.key);
  if (!key) return text_error(std::string(texts::kSourceKeyInvalid) + key.error().detail());
  // Only the key line is kept, whether a line or the whole public-key file was given.
  if (const auto line = source.key.rfind('\n'); line != std::string::npos) {
    // For a 12-character comment line followed by the key, the newline is at 12 and the key is
    // taken from 13.
    source.key = trimmed(source.key.substr(line + 1));
  }

  auto store = open_sources(app_data_dir);
  QELMAR_CHECK(store);
  auto added = store_result(store->add(source));
  QELMAR_CHECK(added);
  switch (*added) {
    case StudioSourceStore::AddOutcome::NameTaken:
      return text_error(std::string(texts::kSourceNameTaken) + source.name);
    case StudioSourceStore::AddOutcome::UrlTaken:
      return text_error(std::string(texts::kSourceUrlTaken) + source.url);
    case StudioSourceStore::AddOutcome::Added:
      break;
  }
  return source;
}

TextResult<void> remove_catalog_source(const std::optional<fs::path>& app_data_dir,
                                       const std::string& name) {
  if (const auto policy = policy_catalog_sources(current_managed_policy())) {
    for (const auto& managed : policy->sources) {
      if (managed.name == name) return text_error(std::string(texts::kSourceManaged) + name);
    }
  }
  auto store = open_sources(app_data_dir);
  QELMAR_CHECK(store);
  auto removed = store_result(store->remove(name));
  QELMAR_CHECK(removed);
  if (!*removed) return text_error(std::string(texts::kSourceUnknown) + name);
  // The name was valid when it was added, so the cache path stays in the catalog folder. A
  // cache left behind would be checked again, and only by the key of a source of that name.
  const fs::path cache = studio_cache_path(*app_data_dir, name);
  // The files go only after the source has left the list. A failure here does not undo that
  // removal, so it is ignored; a file that does not exist is no error.
  std::error_code ignored;
  fs::remove(cache, ignored);
  fs::remove(cache_signature_path(cache), ignored);
  fs::remove(partial_cache_path(cache), ignored);
  return {};
}

// The prefix separates these files from the vendor's caches in the same folder: a source named
// plugins gets studio-plugins.json, not plugins.json.
fs::path studio_cache_path(const fs::path& app_data_dir, std::string_view name) {
  return app_data_dir / "catalog" / ("studio-" + std::string(name) + ".json");
}

std::string source_display_name(const std::optional<std::string>& source) {
  return source ? *source : std::string(texts::kVendorSourceName);
}

namespace {

// Appends the items of one studio catalog to a copy of `working`; the copy replaces it when it
// validates. False when it does not (nothing changes).
bool merge_one(Catalog& working, const Catalog& studio, const std::string& name,
               const std::set<std::string>& installed, StudioSourceStore* store,
               StudioMerge& merge) {
  Catalog copy = working;
  std::set<std::string> accepted;
  for (const auto& item : studio.items) {
    // The copy already holds the working catalog's items and those of earlier sources, so the
    // first holder keeps an id and later ones are refused.
    const bool held = std::any_of(copy.items.begin(), copy.items.end(),
                                  [&](const CatalogItem& c) { return c.id == item.id; });
    if (held) {
      const auto owner = merge.item_sources.find(item.id);
      add_distinct(merge.refused_items,
                   texts::source_item_collides(name, item.id,
                                               owner == merge.item_sources.end()
                                                   ? std::string(texts::kVendorSourceName)
                                                   : owner->second));
      continue;
    }
    if (installed.contains(item.id)) {
      // Installed from another source that is not in this catalog now (offline, or removed).
      auto recorded = store != nullptr ? store->item_source(item.id)
                                       : Result<std::optional<std::string>>(std::nullopt);
      // Only an item recorded for this very source passes. An absent source, which stands for the
      // vendor, differs from the name, and a failed lookup refuses as well.
      if (!recorded || *recorded != name) {
        const std::string owner =
            recorded ? source_display_name(*recorded) : std::string(texts::kVendorSourceName);
        add_distinct(merge.refused_items, texts::source_item_collides(name, item.id, owner));
        continue;
      }
    }
    copy.items.push_back(item);
    accepted.insert(item.id);
  }
  // Preview addresses only for the studio's own items.
  for (const auto& [item_id, url] : studio.preview_urls) {
    const std::string& id = item_id;
    if (!accepted.contains(id)) continue;
    copy.preview_urls[id] = url;
    auto held = std::find_if(copy.items.begin(), copy.items.end(),
                             [&](const CatalogItem& c) { return c.id == id; });
    if (held != copy.items.end()) held->preview_url = url;
  }
  if (!copy.validate()) return false;
  working = std::move(copy);
  // Owners are recorded only after the copy has replaced working, so a rejected catalog leaves no
  // entries.
  for (const auto& id : accepted) merge.item_sources[id] = name;
  return true;
}

}  // namespace

StudioMerge merge_studio_catalogs(Catalog& working, const ShellContext& context,
                                  const std::vector<StudioSource>& sources, bool force_refresh) {
  StudioMerge merge;
  // Without a data folder there is no place for caches or state, so each source is reported as not
  // merged.
  if (sources.empty() || !context.app_data_dir || context.app_data_dir->empty()) {
    for (const auto& source : sources) merge.sources.emplace_back(source.name, false);
    return merge;
  }
  const fs::path app_data_dir = *context.app_data_dir;
  const fs::path state_path = workspace_paths_under(app_data_dir).state_path;
  std::set<std::string> installed;
  std::optional<StudioSourceStore> store;
  // If the store does not open, merge_one gets a null pointer and refuses items that are already
  // installed, since no owner can be looked up.
  if (auto opened = StudioSourceStore::open(state_path)) store.emplace(std::move(*opened));
  if (auto state = StateStore::open(state_path)) {
    if (auto records = state->list_installed()) {
      for (const auto& record : *records) installed.insert(record.item_id);
    }
  }

  for (const auto& source : sources) {
    // Each studio's key signs its own catalog only: a vendor key cannot sign it, and its key
    // cannot sign the vendor's documents or another studio's.
    std::vector<MinisignPublicKey> keys;
    // An unreadable key leaves the list empty, but the verifier still exists and so the signature
    // is still required.
    if (auto key = parse_minisign_public_key(source.key)) keys.push_back(std::move(*key));
    auto verifier = std::make_shared<CatalogVerifier>(std::move(keys), state_path);
    // The role is derived from the source's name, and a new verifier for each source keeps its
    // failures apart from the others'.
    const DocumentTrust trust{verifier, studio_role(source.name)};
    const auto cache = studio_cache_path(app_data_dir, source.name);
    // Offline: no connection at all, the cached copy of any age.
    auto loaded = offline_now(app_data_dir)
                      ? read_cached_catalog(cache, trust, texts::kNoPluginCatalogCache)
                      : load_catalog_through_cache(source.url, cache, context.vendor, force_refresh,
                                                   texts::kNoPluginCatalogCache, trust);
    // Failures are collected whatever the load returned: a forced refresh can be refused and still
    // end with a usable cached copy.
    for (const auto& reason : trust_failure_texts(*verifier)) {
      add_distinct(merge.trust_failures, texts::source_failure(source.name, reason));
    }
    // False covers both a failed load and a catalog that merge_one rejected; the next source then
    // starts from an unchanged working catalog.
    const bool merged = loaded && merge_one(working, *loaded, source.name, installed,
                                            store ? &*store : nullptr, merge);
    merge.sources.emplace_back(source.name, merged);
  }
  return merge;
}

TextResult<void> check_item_source(const std::optional<fs::path>& app_data_dir,
                                   const std::string& item_id,
                                   const std::optional<std::string>& source) {
  // Without a data folder nothing is installed, and start_install says why it cannot go on.
  if (!app_data_dir || app_data_dir->empty()) return {};
  auto paths = workspace_paths(app_data_dir);
  QELMAR_CHECK(paths);
  auto state = StateStore::open(paths->state_path);
  QELMAR_CHECK_WITH(state, error_text);
  auto record = state->get_installed(item_id);
  QELMAR_CHECK_WITH(record, error_text);
  // The stored owner counts only for an installed item; any other id may come from any source.
  if (!*record) return {};
  auto store = open_sources(app_data_dir);
  QELMAR_CHECK(store);
  auto recorded = store_result(store->item_source(item_id));
  QELMAR_CHECK(recorded);
  // An absent source on both sides means the vendor and compares equal. An item installed from b
  // passes for b and is refused for c or for the vendor.
  if (*recorded == source) return {};
  return text_error(texts::item_owned_by_source(item_id, source_display_name(*recorded),
                                                source_display_name(source)));
}

// Writes the owner that check_item_source and merge_one read later; an absent source stands for
// the vendor. Without a data folder there is nothing to record and the call succeeds.
TextResult<void> record_item_source(const std::optional<fs::path>& app_data_dir,
                                    const std::string& item_id,
                                    const std::optional<std::string>& source) {
  if (!app_data_dir || app_data_dir->empty()) return {};
  auto store = open_sources(app_data_dir);
  QELMAR_CHECK(store);
  return store_result(store->set_item_source(item_id, source));
}

}  // namespace qelmar::desktop
