// The folder route: extract into a hidden staging folder inside the target folder, then plan the
// moves (former content aside, the new content in with one rename) and hand them to the plan
// executor, which undoes them on failure.

#include "core/error/stop.hpp"
#include "core/install/executor.hpp"
#include "core/install/fs_steps.hpp"
#include "core/install/installer.hpp"
#include "core/install/launcher_source.hpp"
#include "core/install/manifest.hpp"
#include "core/install/max_launcher.hpp"
#include "core/install/step_hook.hpp"
#include "core/model/identifier.hpp"
#include "core/security/zip_extract.hpp"
#include "core/system/file_system_ops.hpp"

namespace qelmar {

namespace fs = std::filesystem;

namespace {

CoreError failed_step(const std::error_code& ec, const fs::path& target_dir, std::string_view what,
                      const fs::path& path) {
  if (is_permission_denied(ec)) return CoreError::permission_denied(path_text(target_dir));
  std::string detail(what);
  detail += path_text(path);
  detail += ": ";
  detail += ec.message();
  return CoreError::install_failed(std::move(detail));
}

// The release the 3ds Max launcher is written for (checked against the item before staging).
std::uint16_t launcher_year(const InstallRequest& request) {
  return request.host_year ? request.host_year->year : 0;
}

}  // namespace

Result<InstallReceipt> Installer::install_staged(
    const InstallRequest& request, const fs::path& staging_dir, const fs::path& extraction_dir,
    const fs::path& target_path, const std::optional<fs::path>& legacy_target_path, Stamp stamp) {
  const CatalogItem& item = request.item;
  const fs::path& target_dir = request.target_dir;
  const std::string stamp_name = stamp_text(stamp);

  FileDigests digests;
  if (auto extracted = extract_zip_safely_with_separator(request.package_path, extraction_dir,
                                                         false, {}, request.stop, &digests);
      !extracted)
    return fail(map_install_error(std::move(extracted.error()), target_dir));
  // A 3ds Max plugin's launcher text is staged with the package and flushed with it.
  const bool max_plugin = item.kind == PackageKind::Plugin && item.host == PluginHost::ThreeDsMax;
  const std::uint16_t max_year = launcher_year(request);
  const fs::path staged_launcher = staging_dir / "launcher" / kLauncherFileName;
  if (max_plugin) {
    if (auto writable = ensure_target_writable(target_dir / "startup"); !writable)
      return fail(std::move(writable.error()));
    if (const auto ec = file_system().create_folders(staged_launcher.parent_path()))
      return fail(map_io_error(ec, target_dir));
    if (const auto ec = stage_3dsmax_startup_launcher(staged_launcher, target_path, max_year))
      return fail(map_io_error(ec, target_dir));
  }
  install_step_reached("extracted");
  QELMAR_CHECK(activation::flush_staged(staging_dir));

  auto content = resolve_non_empty_payload_dir(extraction_dir);
  if (!content) return fail(std::move(content.error()));
  std::optional<FileManifest> files;
  if (request.files != nullptr) {
    auto listed = manifest_of_staged(
        target_dir, {{*content, target_path.lexically_relative(target_dir)}}, digests);
    if (!listed) return fail(std::move(listed.error()));
    files = std::move(*listed);
  }
  // The last point at which a stop is taken: activation below is never left halfway.
  if (auto go_on = stop_point(request.stop, "install"); !go_on) return fail(go_on.error());

  // The plan: legacy content aside, the target replaced, the launcher (3ds Max), then what the
  // previous version had and this one lacks.
  const fs::path legacy_backup =
      target_dir / (work_name("legacy-backup", item.id) + "-" + stamp_name);
  const fs::path backup_path =
      target_path.parent_path() / ("." + item.install_name + ".backup-" + stamp_name);
  const bool target_taken = path_exists(target_path);
  const bool target_foreign = target_taken && !activation::owned_by_previous(request, target_path);
  ActivationPlan plan{.staging_dir = staging_dir, .moves = {}};
  std::vector<fs::path> sources;
  std::vector<fs::path> new_targets{target_path};
  if (legacy_target_path && path_exists(*legacy_target_path)) {
    plan.moves.push_back({.target = *legacy_target_path,
                          .backup = legacy_backup,
                          .receives_content = false,
                          .content = std::nullopt,
                          .foreign = false});
    sources.emplace_back();
    new_targets.push_back(*legacy_target_path);
  }
  const std::size_t target_move = plan.moves.size();
  plan.moves.push_back({.target = target_path,
                        .backup = backup_path,
                        .receives_content = true,
                        .content = content_id(*content),
                        .foreign = target_foreign});
  sources.push_back(*content);
  const std::size_t launcher_moves = plan.moves.size();
  std::vector<fs::path> installed{target_path};
  if (max_plugin) {
    for (auto& move : plan_3dsmax_startup_launcher(target_dir, max_year, stamp, staged_launcher)) {
      new_targets.push_back(move.target);
      sources.push_back(move.receives_content ? staged_launcher : fs::path());
      if (move.receives_content) {
        installed.push_back(move.target);
        if (files) {
          // Read from the staged file, which the rename keeps as it is.
          auto entry = manifest_entry_for_written(staged_launcher.parent_path(), kLauncherFileName,
                                                  startup_launcher_source(max_year, target_path));
          if (!entry) return fail(std::move(entry.error()));
          entry->root = target_dir;
          entry->path = move.target.lexically_relative(target_dir);
          files->push_back(std::move(*entry));
        }
      }
      plan.moves.push_back(std::move(move));
    }
  }
  const std::size_t stale_moves = plan.moves.size();
  for (auto& move : activation::stale_moves(request, new_targets, stamp)) {
    plan.moves.push_back(std::move(move));
    sources.emplace_back();
  }
  if (auto journaled = activation::write_journal(request, plan); !journaled)
    return fail(std::move(journaled.error()));

  QELMAR_CHECK(execute_plan(
      plan, sources,
      [&](const StepFailure& failed) {
        const PlannedMove& move = plan.moves[failed.move];
        if (failed.move == target_move)
          return failed_step(
              failed.code, target_dir,
              failed.backing_up ? "cannot back up existing target " : "cannot activate package at ",
              target_path);
        if (failed.move >= launcher_moves && failed.move < stale_moves)
          return launcher_step_error(move, target_dir, failed.backing_up, failed.code);
        return map_io_error(failed.code, target_dir);
      },
      target_dir));
  if (request.files != nullptr) *request.files = std::move(files);
  // The item's own former content first: it is the backup a restore goes back to.
  std::vector<BackupEntry> backups;
  for (auto& entry : kept_backups(plan)) {
    if (entry.original_path == target_path) {
      backups.insert(backups.begin(), std::move(entry));
    } else {
      backups.push_back(std::move(entry));
    }
  }
  return receipt_for(item, target_path, std::move(installed), std::move(backups));
}

}  // namespace qelmar
