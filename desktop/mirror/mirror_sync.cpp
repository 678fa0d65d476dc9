/*
 * Fills a folder with verified packages and the accepted catalogs. sync_mirror refreshes the
 * catalog, narrows it to the items mirrorable_items accepts, settles the whole choice, and only
 * then downloads package by package. The cached catalogs are copied last, and the report collects
 * what happened to each item and which files belong to the result.
 */
#include "desktop/mirror/mirror_sync.hpp"

#include <algorithm>
#include <cctype>
#include <iostream>
#include <system_error>

#include "core/catalog/apply_latest_release.hpp"
#include "core/catalog/cached_catalog_provider.hpp"
#include "core/download/downloader.hpp"
#include "core/download/mirror_layout.hpp"
#include "core/model/identifier.hpp"
#include "desktop/catalog/assembly.hpp"
#include "desktop/catalog/remote_catalogs.hpp"
#include "desktop/managed_policy.hpp"
#include "desktop/settings/user_settings.hpp"
#include "desktop/texts.hpp"

namespace qelmar::desktop {
namespace {

namespace fs = std::filesystem;

// Copies `from` to `to` through a temporary name, so that a reader never sees half a file.
TextResult<void> copy_whole(const fs::path& from, const fs::path& to) {
  // Each step runs only if the one before left no error, so the first failure is the one reported.
  // The temporary file lies beside the target, which keeps the rename within one folder.
  std::error_code ec;
  fs::create_directories(to.parent_path(), ec);
  const fs::path temporary(to.native() + ".part");
  if (!ec) fs::copy_file(from, temporary, fs::copy_options::overwrite_existing, ec);
  if (!ec) fs::rename(temporary, to, ec);
  if (ec) return text_error("无法写入 " + to.string() + "：" + ec.message());
  return {};
}

std::string lower_case(std::string text) {
  // The characters go through unsigned char because std::tolower is undefined for negative values.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// The candidates at the lock's digests, in the lock's order; the first entry the catalog no
// longer offers as locked refuses the whole choice.
TextResult<std::vector<CatalogItem>> locked_items(const std::vector<CatalogItem>& candidates,
                                                  const LockFile& lock) {
  std::vector<CatalogItem> chosen;
  for (const auto& entry : lock.items) {
    auto it = std::find_if(candidates.begin(), candidates.end(), [&](const CatalogItem& item) {
      // The id alone is not enough: the digest, compared without regard to case, and the size must
      // match too, so an item that has moved on to a newer package does not satisfy the lock.
      return item.id == entry.id && lower_case(item.sha256) == lower_case(entry.sha256) &&
             item.size_bytes == entry.size;
    });
    if (it == candidates.end()) {
      return text_error(locked_version_gone_text(entry));
    }
    chosen.push_back(*it);
  }
  return chosen;
}

}  // namespace

std::vector<CatalogItem> mirrorable_items(const Catalog& catalog) {
  std::vector<CatalogItem> items;
  // Each item is taken as a copy, since apply_latest_release works on the item itself and the
  // catalog is const.
  for (CatalogItem item : catalog.items) {
    if (item.delivery == DeliveryMode::External || item.coming_soon) continue;
    // Comes before the checks below, because they must see the release's address, digest and size.
    // An item whose release cannot be applied is skipped without an error.
    if (item.latest_manifest_url && !apply_latest_release(item)) continue;
    if (!is_package_url(item.download_url) || !is_sha256_hex(item.sha256) || item.size_bytes == 0)
      continue;
    items.push_back(std::move(item));
  }
  return items;
}

std::vector<std::string> cached_catalog_files(const fs::path& app_data_dir) {
  std::vector<std::string> names;
  for (const auto& source : {kSketchUpPlugins, kThreeDsMaxPlugins, kMaterials}) {
    const fs::path document = app_data_dir / "catalog" / source.cache_name;
    std::error_code ec;
    // A signature whose document is missing is not listed: both names depend on the document being
    // there.
    if (!fs::is_regular_file(document, ec)) continue;
    names.emplace_back(source.cache_name);
    if (fs::is_regular_file(cache_signature_path(document), ec)) {
      names.push_back(cache_signature_path(document).filename().string());
    }
  }
  return names;
}

TextResult<MirrorSyncReport> sync_mirror(const ShellContext& context,
                                         const MirrorSyncRequest& request) {
  if (!context.app_data_dir) {
    return text_error(std::string(texts::kNoAppDataDir) + std::string(kNoAppDataDirReason));
  }
  if (request.item_ids.empty() && !request.all && !request.lock) {
    return text_error("请给出条目 ID、--all 或 --lock");
  }
  auto payload = bootstrap(context, /*force_refresh=*/true);
  QELMAR_CHECK(payload);
  const auto candidates = mirrorable_items(payload->catalog);

  std::vector<CatalogItem> chosen;
  // When several choices are given, the whole catalog wins over the lock and the lock over the
  // ids.
  if (request.all) {
    chosen = candidates;
  } else if (request.lock) {
    auto locked = locked_items(candidates, *request.lock);
    QELMAR_CHECK(locked);
    chosen = std::move(*locked);
  } else {
    for (const auto& id : request.item_ids) {
      auto it = std::find_if(candidates.begin(), candidates.end(),
                             [&](const CatalogItem& item) { return item.id == id; });
      // Returns before the first download, so one unknown id leaves the folder as it was. An id
      // given twice is chosen twice.
      if (it == candidates.end()) return text_error(id + "：目录中没有可下载的安装包");
      chosen.push_back(*it);
    }
  }

  auto sources = download_sources(*context.app_data_dir, policy_mirrors());
  QELMAR_CHECK(sources);
  auto downloader = Downloader::create(context.vendor.extra_ca_file);
  QELMAR_CHECK_WITH(downloader, error_text);

  MirrorSyncReport report;
  for (const auto& item : chosen) {
    // The path depends on the digest alone: two items with the same package share one file, and
    // its name then appears twice in report.files.
    const fs::path target = request.folder / mirror_relative_path(item.sha256);
    bool transferred = false;
    DownloadRequest download{item.download_url, target, item.sha256, item.size_bytes, 2};
    download.mirrors = mirrors_for(*sources, *context.app_data_dir, item.sha256);
    download.offline = sources->offline;
    download.log = [](const std::string& line) { std::cerr << "qelmar: " << line << '\n'; };
    // How a present package is told from a fetched one: the flag stays false when the download
    // succeeds without turning to a source. It is a fresh local for each item, so an earlier
    // transfer does not count for a later one.
    download.on_source = [&transferred](const std::string&) { transferred = true; };
    auto done = downloader->download(download, {});
    if (done) report.files.push_back(mirror_relative_path(item.sha256));
    // A failed package is recorded and the loop goes on, whereas a catalog that cannot be copied
    // below ends the whole sync with an error.
    if (!done) {
      report.failed.push_back({item.id, done.error().to_string()});
    } else if (!transferred) {
      report.present.push_back(item.id);
    } else {
      report.fetched.push_back(item.id);
    }
  }

  for (const auto& name : cached_catalog_files(*context.app_data_dir)) {
    // The folder in the mirror is "catalogs", while the cache's own folder is "catalog".
    QELMAR_CHECK(
        copy_whole(*context.app_data_dir / "catalog" / name, request.folder / "catalogs" / name));
    report.catalogs.push_back(name);
    report.files.push_back("catalogs/" + name);
  }
  return report;
}

nlohmann::ordered_json to_json(const MirrorSyncReport& report) {
  nlohmann::ordered_json out;
  out["fetched"] = report.fetched;
  out["present"] = report.present;
  // Set to an array first, so that a sync without failures gives an empty list and not null.
  out["failed"] = nlohmann::ordered_json::array();
  for (const auto& failure : report.failed) {
    out["failed"].push_back({{"item_id", failure.item_id}, {"error", failure.error}});
  }
  out["catalogs"] = report.catalogs;
  return out;
}

}  // namespace qelmar::desktop
