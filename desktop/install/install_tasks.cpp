#include "desktop/install/install_tasks.hpp"

#include <iostream>
#include <memory>

#include "core/download/mirror_layout.hpp"
#include "core/error/stop.hpp"
#include "core/install/installer.hpp"
#include "core/manager/cleanup.hpp"
#include "core/manager/install_item.hpp"
#include "core/manager/install_targets.hpp"
#include "core/manager/manager.hpp"
#include "core/manager/task_lock.hpp"
#include "core/model/host_table.hpp"
#include "core/model/identifier.hpp"
#include "core/state/records.hpp"
#include "desktop/catalog/detection.hpp"
#include "desktop/catalog/studio_catalogs.hpp"
#include "desktop/install/host_choice.hpp"
#include "desktop/install/recovery.hpp"
#include "desktop/install/task_runner.hpp"
#include "desktop/managed_policy.hpp"
#include "desktop/settings/user_settings.hpp"
#include "desktop/storage/file_check.hpp"
#include "desktop/text_result.hpp"
#include "desktop/texts.hpp"

namespace qelmar::desktop {
namespace {

// Downloads from the vendor's server trust its extra CA (demo and test builds).
Result<RizovevManager> open_manager(const std::filesystem::path& state_path,
                                    const VendorServer& vendor) {
  return RizovevManager::open(state_path, vendor.extra_ca_file);
}

// Everything the worker owns.
struct InstallTask {
  CatalogItem item;
  std::string task_id;
  std::filesystem::path package_path;
  std::filesystem::path target_dir;
  HostChoice host;
  std::unique_ptr<RizovevManager> manager;
  TaskEmitter emit;
  TaskLock lock;  // across processes, for the task's life
  TargetLocks target_locks;
  // The mirror delivering the package, as the user reads it (set on the worker thread).
  std::optional<std::string> mirror{};
};

void run_install_task(InstallTask& task, TaskControl& control) {
  const std::uint64_t size = task.item.size_bytes;
  const bool system_installer = installs_through_system_installer(task.item);
  auto update = [&](std::string_view status, std::uint64_t done, std::uint64_t total) {
    return InstallTaskUpdate{.task_id = task.task_id,
                             .item_id = task.item.id,
                             .version = task.item.version,
                             .status = std::string(status),
                             .downloaded_bytes = done,
                             .total_bytes = total,
                             .error = std::nullopt,
                             .target_path = std::nullopt,
                             .mirror = task.mirror,
                             .notice = std::nullopt};
  };
  // The last event goes out after the manager (and its database connection) is gone and the task
  // id is free again, so that whoever reacts to it can start the same task at once.
  auto finish = [&](const InstallTaskUpdate& last) {
    task.manager.reset();
    task.target_locks.release();
    task.lock.release();
    control.finish();
    task.emit(last);
  };
  auto cancelled = [&](std::uint64_t done) {
    auto last = update(task_status::kCancelled, done, size);
    last.error = std::string(kCancelledText);
    finish(last);
  };

  const std::string_view install_status =
      system_installer ? task_status::kWaitingForInstaller : task_status::kInstalling;
  task.emit(update(task_status::kQueued, 0, size));
  std::uint64_t downloaded = 0;
  std::vector<KeptFile> kept;
  // A package already whole where it is expected (downloaded before, or taken in from a bundle)
  // is read once, by the install's own check right before it is unpacked. When that check finds
  // other bytes, the package is fetched and verified like any other, and installed from there.
  Result<InstallReceipt> receipt = fail(CoreError::not_found("package"));  // until the first try
  for (const bool check_existing : {false, true}) {
    auto report = task.manager->download_item(
        task.item, task.package_path,
        [&](std::uint64_t done, std::uint64_t total) {
          downloaded = done;
          task.emit(update(task_status::kDownloading, done, total));
        },
        control.stop(), install_status, check_existing);
    if (!report) {
      if (is_cancelled(report.error())) return cancelled(downloaded);
      auto failed = update(task_status::kFailed, 0, size);
      failed.error = report.error().to_string();
      return finish(failed);
    }

    // The row already reads the install's status: a process killed from here on leaves an
    // unfinished task, which the recovery at the next start ends as interrupted.
    auto installing = update(install_status, report->bytes, size);
    installing.target_path = path_to_lossy_utf8(task.target_dir);
    task.emit(installing);

    receipt = task.manager->install_item(task.item, report->path, task.target_dir, task.host.year,
                                         control.stop(), &kept);
    const bool other_bytes =
        !receipt && receipt.error().kind() == ErrorKind::VerificationFailed && !report->checked;
    if (!other_bytes) break;
  }
  if (!receipt) {
    if (is_cancelled(receipt.error())) return cancelled(size);
    auto failed = update(task_status::kFailed, size, size);
    failed.error = user_facing_error(receipt.error());
    return finish(failed);
  }
  auto completed = update(task_status::kCompleted, size, size);
  completed.target_path = path_to_lossy_utf8(receipt->target_path);
  if (!kept.empty()) {
    std::vector<std::filesystem::path> kept_paths;
    kept_paths.reserve(kept.size());
    for (const auto& file : kept) kept_paths.push_back(file.to);
    completed.notice = kept_files_notice(kept_paths);
  }
  finish(completed);
}

// Refuses a target that another item's record lists (core/manager/install_targets.hpp).
std::optional<std::string> target_owned_by_other(const WorkspacePaths& paths,
                                                 const CatalogItem& item,
                                                 const std::filesystem::path& target_dir) {
  if (known_targets(item, target_dir).empty()) return std::nullopt;
  auto store = StateStore::open(paths.state_path);
  if (!store) return store.error().to_string();
  auto owner = find_target_owner(*store, item, target_dir);
  if (!owner) return owner.error().to_string();
  if (!*owner) return std::nullopt;
  return texts::target_owned((*owner)->item_id, path_to_lossy_utf8((*owner)->path));
}

}  // namespace

TextResult<void> ready_to_install(const ShellContext& context, CatalogItem& item) {
  auto refusal = prepare_install_item(item);
  QELMAR_CHECK_WITH(refusal, error_text);
  switch (*refusal) {
    case InstallItemRefusal::ExternalDelivery:
      return text_error(std::string(texts::kExternalDelivery));
    case InstallItemRefusal::ReleaseNotSynced:
      return text_error(std::string(texts::kLatestReleaseNotSynced));
    case InstallItemRefusal::None:
      break;
  }
  if (!context.vendor.demo_domain.empty() &&
      item.download_url.find(context.vendor.demo_domain) != std::string::npos) {
    return text_error(std::string(texts::kDemoPackage));
  }
  return {};
}

std::string package_file_name(const CatalogItem& item) {
  return package_file_name(item.id, item.version, item.format);
}

TextResult<std::string> start_install(const ShellContext& context, CatalogItem item,
                                      TaskEmitter emit, const std::optional<std::string>& source) {
  if (auto policy = current_managed_policy(); policy && policy->blocks(item.id)) {
    return text_error(texts::item_blocked(item.id));
  }
  const bool plugin = item.kind == PackageKind::Plugin;
  if (plugin && !host_search(item.host).refusal.empty()) {
    return text_error(std::string(host_search(item.host).refusal));
  }
  QELMAR_CHECK(ready_to_install(context, item));

  HostChoice host;
  if (plugin) {
    QELMAR_TRY(host, choose_host(item));
  }
  auto paths = workspace_paths(context.app_data_dir);
  QELMAR_CHECK(paths);

  std::string task_id = task_id_for(item);
  // The version comes from the catalog or a manifest and becomes part of a file name: it must
  // not lead out of the downloads folder.
  const std::string file_name = package_file_name(item);
  if (auto name_ok = validate_identifier(file_name); !name_ok) {
    return text_error(std::string(texts::kInvalidPackageFileName) + name_ok.error().to_string());
  }
  std::filesystem::path package_path = paths->downloads_dir / file_name;
  std::filesystem::path target_dir = plugin ? host.plugin_dir : paths->asset_dir;

  if (context.tasks != nullptr && context.tasks->running(task_id)) {
    return text_error(std::string(texts::kTaskAlreadyRunning));
  }

  if (!installs_through_system_installer(item)) {
    if (auto writable = Installer::ensure_target_writable(target_dir); !writable) {
      return text_error(user_facing_error(writable.error()));
    }
  }
  auto lock = TaskLock::try_acquire(paths->downloads_dir, task_id);
  QELMAR_CHECK_WITH(lock, error_text);
  if (!*lock) return text_error(std::string(texts::kTaskAlreadyRunning));
  auto target_locks =
      TargetLocks::try_acquire(paths->downloads_dir, locked_targets(item, target_dir));
  QELMAR_CHECK_WITH(target_locks, error_text);
  if (!*target_locks) return text_error(std::string(texts::kTargetBusy));
  if (auto owned = target_owned_by_other(*paths, item, target_dir)) {
    return text_error(std::move(*owned));
  }
  QELMAR_CHECK(check_item_source(context.app_data_dir, item.id, source));
  auto sources = download_sources(*context.app_data_dir, policy_mirrors());
  QELMAR_CHECK(sources);
  auto mirrors = mirrors_for(*sources, *context.app_data_dir, item.sha256);
  // A package taken in from a bundle is installed from where it lies: the download finds it
  // whole and verifies it without a copy.
  if (!mirrors.empty() && mirrors.front() == package_store_base(*context.app_data_dir)) {
    package_path = package_store_dir(*context.app_data_dir) / mirror_relative_path(item.sha256);
  }
  if (sources->offline &&
      !held_locally(mirrors, package_path, item.download_url, item.sha256, item.size_bytes)) {
    return text_error(texts::offline_missing_package(item.name));
  }
  auto manager = open_manager(paths->state_path, context.vendor);
  QELMAR_CHECK_WITH(manager, error_text);

  // Without a runner the application is not (or no longer) taking work.
  if (context.tasks == nullptr) return text_error(std::string(texts::kShuttingDown));
  // Shared only to fit a copyable function; the worker is its one user.
  auto task = std::make_shared<InstallTask>(
      InstallTask{.item = std::move(item),
                  .task_id = task_id,
                  .package_path = std::move(package_path),
                  .target_dir = std::move(target_dir),
                  .host = std::move(host),
                  .manager = std::make_unique<RizovevManager>(std::move(*manager)),
                  .emit = std::move(emit),
                  .lock = std::move(**lock),
                  .target_locks = std::move(**target_locks)});
  // Recorded before the task starts: while the item is not installed the row only says who
  // tried last, and once it is installed the check above has made sure the row is its own.
  QELMAR_CHECK(record_item_source(context.app_data_dir, task->item.id, source));
  task->manager->set_download_route(
      {.mirrors = std::move(mirrors),
       .offline = sources->offline,
       .log = [](const std::string& line) { std::cerr << "qelmar: " << line << '\n'; },
       .on_source =
           [weak = std::weak_ptr<InstallTask>(task)](const std::string& base) {
             if (auto alive = weak.lock()) {
               alive->mirror = base.empty() ? std::nullopt
                                            : std::optional<std::string>(mirror_display_name(base));
             }
           }});
  auto refused = context.tasks->start(
      task_id, [task](TaskControl& control) { run_install_task(*task, control); });
  if (refused) {
    switch (*refused) {
      case TaskRunner::Refusal::AlreadyRunning:
        return text_error(std::string(texts::kTaskAlreadyRunning));
      case TaskRunner::Refusal::ShuttingDown:
        return text_error(std::string(texts::kShuttingDown));
      case TaskRunner::Refusal::NoThread:
        return text_error(std::string(texts::kNoTaskThread));
    }
  }
  return task_id;
}

TextResult<void> cancel_install(TaskRunner* tasks, std::string_view task_id) {
  if (tasks == nullptr || !tasks->cancel(task_id)) {
    return text_error(std::string(texts::kNoSuchTask));
  }
  return {};
}

TextResult<WorkspaceState> uninstall_item(const std::optional<std::filesystem::path>& app_data_dir,
                                          std::string_view item_id,
                                          std::vector<std::filesystem::path>* kept) {
  auto paths = workspace_paths(app_data_dir);
  QELMAR_CHECK(paths);
  {
    // Held while the uninstall runs: the recovery of another process leaves its journal entry
    // alone.
    auto lock = TaskLock::try_acquire(paths->downloads_dir, uninstall_task_id(item_id));
    QELMAR_CHECK_WITH(lock, error_text);
    if (!*lock) return text_error(std::string(texts::kUninstallWhileInstalling));
    auto manager = RizovevManager::open(paths->state_path);
    QELMAR_CHECK_WITH(manager, error_text);
    if (auto removed = manager->uninstall_item(item_id, install_roots(*paths)); !removed) {
      if (removed.error().kind() == ErrorKind::SecurityViolation) {
        return text_error(std::string(texts::kUninstallOutsideRoots) + removed.error().detail());
      }
      return text_error(user_facing_error(removed.error()));
    } else if (kept != nullptr) {
      for (const auto& file : *removed) kept->push_back(file.to);
    }
  }
  return read_workspace_state(*paths);
}

}  // namespace qelmar::desktop
