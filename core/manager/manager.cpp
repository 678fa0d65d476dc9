#include "core/manager/manager.hpp"

#include <utility>

#include "core/error/stop.hpp"

namespace qelmar {

std::string task_id_for(const CatalogItem& item) { return item.id + "@" + item.version; }

Result<RizovevManager> RizovevManager::open(const std::filesystem::path& database,
                                            const std::filesystem::path& extra_ca_file) {
  auto store = StateStore::open(database);
  if (!store) return fail(std::move(store.error()));
  auto downloader = Downloader::create(extra_ca_file);
  if (!downloader) return fail(std::move(downloader.error()));
  return RizovevManager(std::move(*store), std::move(*downloader));
}

Result<void> RizovevManager::record_install_task(std::string_view task_id, std::string_view item_id,
                                                 std::string_view status,
                                                 std::uint64_t downloaded_bytes,
                                                 std::uint64_t total_bytes,
                                                 std::optional<std::string> error) {
  DownloadTaskRecord record;
  record.task_id = std::string(task_id);
  record.item_id = std::string(item_id);
  record.status = std::string(status);
  record.downloaded_bytes = downloaded_bytes;
  record.total_bytes = total_bytes;
  record.error = std::move(error);
  record.updated_at_epoch = epoch_seconds();
  return store_.record_download_task(record);
}

Result<DownloadReport> RizovevManager::download_item(const CatalogItem& item,
                                                     const std::filesystem::path& destination,
                                                     const DownloadProgress& progress,
                                                     std::stop_token stop) {
  if (auto valid = item.validate(); !valid) return fail(std::move(valid.error()));
  const std::string task_id = task_id_for(item);
  const std::uint64_t size = item.size_bytes;
  if (auto written = record_install_task(task_id, item.id, task_status::kQueued, 0, size, {});
      !written)
    return fail(std::move(written.error()));

  DownloadRequest request;
  request.url = item.download_url;
  request.destination = destination;
  request.expected_sha256 = item.sha256;
  request.expected_size = size;
  request.retries = 2;
  // The cancelled row keeps how far the download got.
  std::uint64_t done = 0;
  auto report = downloader_.download(
      request,
      [&](std::uint64_t bytes, std::uint64_t total) {
        done = bytes;
        if (progress) progress(bytes, total);
      },
      std::move(stop));

  if (report) {
    if (auto written =
            record_install_task(task_id, item.id, task_status::kCompleted, size, size, {});
        !written)
      return fail(std::move(written.error()));
    return report;
  }
  const bool cancelled = is_cancelled(report.error());
  if (auto written = record_install_task(
          task_id, item.id, cancelled ? task_status::kCancelled : task_status::kFailed,
          cancelled ? done : 0, size,
          cancelled ? std::string(kCancelledText) : report.error().to_string());
      !written)
    return fail(std::move(written.error()));
  return report;
}

Result<InstallReceipt> RizovevManager::install_item(const CatalogItem& item,
                                                    const std::filesystem::path& package_path,
                                                    const std::filesystem::path& target_dir,
                                                    std::optional<std::uint16_t> photoshop_year,
                                                    std::optional<std::uint16_t> sketchup_year,
                                                    std::optional<std::uint16_t> three_ds_max_year,
                                                    std::stop_token stop) {
  const std::string task_id = task_id_for(item);
  const std::uint64_t size = item.size_bytes;
  const bool system_installer =
      item.kind == PackageKind::Plugin && item.host == PluginHost::Photoshop;
  if (auto written = record_install_task(
          task_id, item.id,
          system_installer ? task_status::kWaitingForInstaller : task_status::kInstalling, size,
          size, {});
      !written)
    return fail(std::move(written.error()));

  InstallRequest request{item,          package_path,      target_dir,     photoshop_year,
                         sketchup_year, three_ds_max_year, std::move(stop)};
  auto receipt = Installer::install(request);
  if (!receipt) {
    if (is_cancelled(receipt.error())) {
      (void)record_install_task(task_id, item.id, task_status::kCancelled, size, size,
                                std::string(kCancelledText));
    } else {
      (void)record_install_task(task_id, item.id, task_status::kFailed, size, size,
                                receipt.error().to_string());
    }
    return receipt;
  }
  if (auto recorded = store_.record_install(*receipt); !recorded)
    return fail(std::move(recorded.error()));
  (void)record_install_task(task_id, item.id, task_status::kCompleted, size, size, {});
  return receipt;
}

Result<void> RizovevManager::uninstall_item(std::string_view item_id) {
  auto record = store_.get_installed(item_id);
  if (!record) return fail(std::move(record.error()));
  if (!record->has_value())
    return fail(CoreError::not_found("installed item: " + std::string(item_id)));
  if (auto removed = Installer::uninstall_paths((*record)->installed_paths); !removed)
    return fail(std::move(removed.error()));
  return store_.remove_installed(item_id);
}

}  // namespace qelmar
