#include "desktop/catalog/assembly.hpp"

#include "core/catalog/file_catalog_provider.hpp"
#include "core/catalog/http_catalog_provider.hpp"
#include "core/error/error.hpp"
#include "core/model/identifier.hpp"
#include "core/photoshop/discovery.hpp"
#include "core/sketchup/discovery.hpp"
#include "desktop/catalog/catalog_trust.hpp"
#include "desktop/catalog/demo_catalog.hpp"
#include "desktop/catalog/latest_releases.hpp"
#include "desktop/catalog/merge.hpp"
#include "desktop/catalog/remote_catalogs.hpp"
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
  if (!outcomes.signed_catalogs) {
    label += " · ";
    label += texts::kCatalogsUnsigned;
  }
  for (const auto& reason : outcomes.trust_failures) label += " · " + reason;
  return label;
}

namespace {

// Loads one plugin catalog and merges it; false on any failure (whose text is dropped).
bool merge_plugin_source(Catalog& working, const ShellContext& context, bool force_refresh,
                         RemoteCatalogSource source,
                         const std::shared_ptr<CatalogVerifier>& verifier) {
  auto remote = load_remote_plugins_catalog(context.app_data_dir, context.vendor, force_refresh,
                                            source, verifier);
  return remote && merge_plugins(working, *remote).has_value();
}

}  // namespace

TextResult<BootstrapPayload> bootstrap(const ShellContext& context, bool force_refresh) {
  auto demo = demo_catalog(context.vendor.host);
  QELMAR_CHECK(demo);
  Catalog working = std::move(*demo);
  startup_trace::mark("bootstrap: demo catalog");

  const auto verifier = make_catalog_verifier(context.app_data_dir, context.vendor.catalog_keys);
  SourceOutcomes outcomes;
  outcomes.signed_catalogs = verifier != nullptr;
  // Only the demo items are resolved; merged items keep what their own catalog says.
  // Offline, release manifests are not asked for: their items wait for the next connection.
  outcomes.releases = !(context.app_data_dir && offline_now(*context.app_data_dir)) &&
                      resolve_latest_releases(working.items, context.vendor, verifier);
  startup_trace::mark("bootstrap: release manifests");
  outcomes.sketchup =
      merge_plugin_source(working, context, force_refresh, kSketchUpPlugins, verifier);
  startup_trace::mark("bootstrap: SketchUp plugin catalog");
  outcomes.three_ds_max =
      merge_plugin_source(working, context, force_refresh, kThreeDsMaxPlugins, verifier);
  startup_trace::mark("bootstrap: 3ds Max plugin catalog");
  if (auto materials = load_remote_materials_catalog(context.app_data_dir, context.vendor,
                                                     force_refresh, verifier)) {
    outcomes.materials = merge_materials(working, *materials).has_value();
  }
  startup_trace::mark("bootstrap: materials catalog");
  if (verifier) outcomes.trust_failures = trust_failure_texts(*verifier);

  auto photoshop = photoshop::discover_default();
  QELMAR_CHECK_WITH(photoshop, error_text);
  auto sketchup = sketchup::discover_default();
  QELMAR_CHECK_WITH(sketchup, error_text);
  startup_trace::mark("bootstrap: host discovery");

  BootstrapPayload payload;
  payload.catalog = std::move(working);
  payload.installations = std::move(*photoshop);
  payload.sketchup_installations = std::move(*sketchup);
  payload.source = source_label(outcomes);
  payload.catalog_warnings = std::move(outcomes.trust_failures);
  return payload;
}

TextResult<Catalog> load_catalog(const VendorServer& vendor,
                                 const std::optional<std::string>& source) {
  if (!source) return demo_catalog(vendor.host);

  Result<Catalog> loaded = fail(CoreError::http("no catalog source"));
  if (starts_with_https(*source)) {
    HttpClientOptions options;
    options.timeout = std::chrono::seconds(20);
    options.extra_ca_file = vendor.extra_ca_file;
    auto provider = HttpCatalogProvider::with_options(*source, std::move(options));
    QELMAR_CHECK_WITH(provider, error_text);
    loaded = provider->load();
  } else {
    loaded = FileCatalogProvider(std::filesystem::path(*source)).load();
  }
  QELMAR_CHECK_WITH(loaded, error_text);
  resolve_latest_releases(loaded->items, vendor);
  return std::move(*loaded);
}

}  // namespace qelmar::desktop
