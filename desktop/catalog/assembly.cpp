#include "desktop/catalog/assembly.hpp"

#include <algorithm>
#include <future>
#include <initializer_list>
#include <utility>

#include "core/catalog/file_catalog_provider.hpp"
#include "core/catalog/http_catalog_provider.hpp"
#include "core/error/error.hpp"
#include "core/model/identifier.hpp"
#include "desktop/catalog/catalog_trust.hpp"
#include "desktop/catalog/demo_catalog.hpp"
#include "desktop/catalog/detection.hpp"
#include "desktop/catalog/latest_releases.hpp"
#include "desktop/catalog/merge.hpp"
#include "desktop/catalog/remote_catalogs.hpp"
#include "desktop/catalog/source_texts.hpp"
#include "desktop/catalog/studio_catalogs.hpp"
#include "desktop/settings/user_settings.hpp"
#include "desktop/startup_trace.hpp"
#include "desktop/texts.hpp"

namespace qelmar::desktop {

std::string source_label(const SourceOutcomes& outcomes) {
  std::string label = outcomes.releases ? "内置插件目录 · Qelmar版本源已同步"
                                        : "内置演示目录 · Qelmar版本源暂不可用";
  if (outcomes.sketchup) label += " · 在线插件目录已同步";
  if (outcomes.three_ds_max) label += " · 在线 3ds Max 目录已同步";
  label += outcomes.materials ? " · 在线素材目录已同步" : " · 素材目录暂不可用";
  for (const auto& [name, merged] : outcomes.studios) {
    label += " · " + (merged ? texts::source_synced(name) : texts::source_unavailable(name));
  }
  if (!outcomes.signed_catalogs) {
    label += " · ";
    label += texts::kCatalogsUnsigned;
  }
  for (const auto& reason : outcomes.trust_failures) label += " · " + reason;
  return label;
}

namespace {

// The refusals of `verifiers` in their order, each text once.
std::vector<std::string> source_trust_failures(
    std::initializer_list<const std::shared_ptr<CatalogVerifier>*> verifiers) {
  std::vector<std::string> out;
  for (const auto* verifier : verifiers) {
    if (!*verifier) continue;
    for (auto& text : trust_failure_texts(**verifier)) {
      if (std::find(out.begin(), out.end(), text) == out.end()) out.push_back(std::move(text));
    }
  }
  return out;
}

}  // namespace

TextResult<BootstrapPayload> bootstrap(const ShellContext& context, bool force_refresh) {
  auto demo = demo_catalog(context.vendor.host);
  QELMAR_CHECK(demo);
  Catalog working = std::move(*demo);
  startup_trace::mark("bootstrap: demo catalog");

  // The sources are asked for on two lanes at once, the release manifests and the SketchUp
  // catalog on this thread, the 3ds Max and materials catalogs on another: each mostly waits
  // for the server. (More lanes cost more than they save: every connection's TLS set-up takes
  // the processor that the window needs while it starts.) Every source checks its documents
  // with a verifier of its own (the accepted versions are kept per role in the state
  // database), and the catalogs are merged in their fixed order once all have come, so the
  // result is that of one source after another.
  const auto verifier_for_source = [&] {
    return make_catalog_verifier(context.app_data_dir, context.vendor.catalog_keys);
  };
  const auto releases_verifier = verifier_for_source();
  const auto sketchup_verifier = verifier_for_source();
  const auto three_ds_max_verifier = verifier_for_source();
  const auto materials_verifier = verifier_for_source();
  SourceOutcomes outcomes;
  outcomes.signed_catalogs = releases_verifier != nullptr;
  auto second_lane = std::async(
      std::launch::async, [&context, force_refresh, &three_ds_max_verifier, &materials_verifier] {
        auto three_ds_max =
            load_remote_plugins_catalog(context.app_data_dir, context.vendor, force_refresh,
                                        kThreeDsMaxPlugins, three_ds_max_verifier);
        auto materials = load_remote_materials_catalog(context.app_data_dir, context.vendor,
                                                       force_refresh, materials_verifier);
        return std::pair{std::move(three_ds_max), std::move(materials)};
      });
  // Only the demo items are resolved; merged items keep what their own catalog says.
  // Offline, release manifests are not asked for: their items wait for the next connection.
  outcomes.releases = !(context.app_data_dir && offline_now(*context.app_data_dir)) &&
                      resolve_latest_releases(working.items, context.vendor, releases_verifier);
  startup_trace::mark("bootstrap: release manifests");
  auto sketchup = load_remote_plugins_catalog(context.app_data_dir, context.vendor, force_refresh,
                                              kSketchUpPlugins, sketchup_verifier);
  const auto merged_plugins = [&working](const TextResult<Catalog>& remote) {
    return remote && merge_plugins(working, *remote).has_value();
  };
  outcomes.sketchup = merged_plugins(sketchup);
  startup_trace::mark("bootstrap: SketchUp plugin catalog");
  auto [three_ds_max, materials] = second_lane.get();
  outcomes.three_ds_max = merged_plugins(three_ds_max);
  startup_trace::mark("bootstrap: 3ds Max plugin catalog");
  if (materials) outcomes.materials = merge_materials(working, *materials).has_value();
  startup_trace::mark("bootstrap: materials catalog");
  outcomes.trust_failures = source_trust_failures(
      {&releases_verifier, &sketchup_verifier, &three_ds_max_verifier, &materials_verifier});
  // Studio catalogs come last, so that the vendor's items keep their ids.
  StudioMerge studios;
  if (auto sources = effective_catalog_sources(context.app_data_dir); sources) {
    studios = merge_studio_catalogs(working, context, *sources, force_refresh);
  }
  outcomes.studios = studios.sources;
  outcomes.trust_failures.insert(outcomes.trust_failures.end(), studios.trust_failures.begin(),
                                 studios.trust_failures.end());
  startup_trace::mark("bootstrap: studio catalogs");

  auto installations = detect_all_hosts();
  QELMAR_CHECK_WITH(installations, error_text);
  startup_trace::mark("bootstrap: host discovery");

  BootstrapPayload payload;
  payload.catalog = std::move(working);
  payload.installations = std::move(*installations);
  payload.source = source_label(outcomes);
  payload.catalog_warnings = std::move(outcomes.trust_failures);
  payload.catalog_warnings.insert(payload.catalog_warnings.end(), studios.refused_items.begin(),
                                  studios.refused_items.end());
  payload.item_sources = std::move(studios.item_sources);
  return payload;
}

namespace {

// The check that applies to a one-off load of `url`: the role of the vendor's catalog at that
// address, or a studio source's key and role; nothing for any other address.
DocumentTrust one_off_trust(const ShellContext& context, const std::string& url,
                            const std::shared_ptr<CatalogVerifier>& vendor_verifier) {
  if (vendor_verifier) {
    for (const auto& remote : {kSketchUpPlugins, kThreeDsMaxPlugins, kMaterials}) {
      if (context.vendor.url(remote.path) == url) {
        return DocumentTrust{vendor_verifier, std::string(remote.role)};
      }
    }
  }
  auto sources = effective_catalog_sources(context.app_data_dir);
  if (!sources) return {};
  for (const auto& studio : *sources) {
    if (studio.url != url) continue;
    std::vector<MinisignPublicKey> keys;
    if (auto key = parse_minisign_public_key(studio.key)) keys.push_back(std::move(*key));
    return DocumentTrust{
        std::make_shared<CatalogVerifier>(std::move(keys),
                                          workspace_paths_under(*context.app_data_dir).state_path),
        studio_role(studio.name)};
  }
  return {};
}

}  // namespace

TextResult<Catalog> load_catalog(const ShellContext& context,
                                 const std::optional<std::string>& source) {
  const VendorServer& vendor = context.vendor;
  if (!source) return demo_catalog(vendor.host);

  const auto verifier = make_catalog_verifier(context.app_data_dir, vendor.catalog_keys);
  Result<Catalog> loaded = fail(CoreError::http("no catalog source"));
  // Offline, nothing connects: an https address is refused, a file's release manifests wait.
  const bool offline = context.app_data_dir && offline_now(*context.app_data_dir);
  if (starts_with_https(*source)) {
    if (offline) return text_error(texts::offline_no_connection(*source));
    HttpClientOptions options;
    options.timeout = std::chrono::seconds(20);
    options.extra_ca_file = vendor.extra_ca_file;
    auto provider = HttpCatalogProvider::with_options(*source, std::move(options));
    QELMAR_CHECK_WITH(provider, error_text);
    const DocumentTrust trust = one_off_trust(context, *source, verifier);
    if (trust.verifier) provider->require_signature(trust);
    loaded = provider->load();
    if (!loaded && trust.verifier && !trust.verifier->failures().empty()) {
      return text_error(trust_failure_text(trust.verifier->failures().back()));
    }
  } else {
    loaded = FileCatalogProvider(std::filesystem::path(*source)).load();
  }
  QELMAR_CHECK_WITH(loaded, error_text);
  if (!offline) resolve_latest_releases(loaded->items, vendor, verifier);
  return std::move(*loaded);
}

}  // namespace qelmar::desktop
