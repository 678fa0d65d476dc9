// The folder route: extract into a hidden staging folder inside the target folder, move former
// content aside, activate the new content with one rename, roll back on failure.

#include "core/error/stop.hpp"
#include "core/install/fs_steps.hpp"
#include "core/install/installer.hpp"
#include "core/install/launcher_source.hpp"
#include "core/install/manifest.hpp"
#include "core/install/max_launcher.hpp"
#include "core/install/replace.hpp"
#include "core/install/step_hook.hpp"
#include "core/model/identifier.hpp"
#include "core/security/zip_extract.hpp"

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
  const bool max_plugin = item.kind == PackageKind::Plugin && item.host == PluginHost::ThreeDsMax;
  const fs::path legacy_backup =
      target_dir / (work_name("legacy-backup", item.id) + "-" + stamp_name);
  const fs::path backup_path =
      target_path.parent_path() / ("." + item.install_name + ".backup-" + stamp_name);
  const bool target_taken = path_exists(target_path);
  const bool target_foreign = target_taken && !activation::owned_by_previous(request, target_path);
  ActivationPlan plan{.staging_dir = staging_dir, .moves = {}};
  std::vector<fs::path> new_targets{target_path};
  if (legacy_target_path && path_exists(*legacy_target_path)) {
    plan.moves.push_back({.target = *legacy_target_path,
                          .backup = legacy_backup,
                          .receives_content = false,
                          .content = std::nullopt,
                          .foreign = false});
    new_targets.push_back(*legacy_target_path);
  }
  plan.moves.push_back({.target = target_path,
                        .backup = backup_path,
                        .receives_content = true,
                        .content = content_id(*content),
                        .foreign = target_foreign});
  if (max_plugin) {
    for (auto& move : plan_3dsmax_startup_launcher(target_dir, launcher_year(request), stamp)) {
      new_targets.push_back(move.target);
      plan.moves.push_back(std::move(move));
    }
  }
  const auto stale = activation::stale_moves(request, new_targets, stamp);
  plan.moves.insert(plan.moves.end(), stale.begin(), stale.end());
  if (auto journaled = activation::write_journal(request, plan); !journaled)
    return fail(std::move(journaled.error()));

  std::optional<MovedPath> legacy_move;
  if (legacy_target_path && path_exists(*legacy_target_path)) {
    if (const auto ec = rename_path(*legacy_target_path, legacy_backup))
      return fail(map_io_error(ec, target_dir));
    legacy_move = MovedPath{*legacy_target_path, legacy_backup};
    install_step_reached("legacy-moved");
  }

  std::vector<BackupEntry> backups;
  if (path_exists(target_path)) {
    if (auto replaced = replace_keeping_backup(*content, target_path, backup_path); !replaced) {
      restore_moved_path(legacy_move);
      const bool backing_up = replaced.error().step == ReplaceFailure::Step::Backup;
      return fail(failed_step(
          replaced.error().code, target_dir,
          backing_up ? "cannot back up existing target " : "cannot activate package at ",
          target_path));
    }
    backups.push_back({target_path, backup_path, target_foreign});
  } else if (const auto ec = rename_path(*content, target_path)) {
    restore_backup_entries(backups);
    restore_moved_path(legacy_move);
    return fail(failed_step(ec, target_dir, "cannot activate package at ", target_path));
  }
  install_step_reached("activated");

  if (legacy_move) backups.push_back({legacy_move->first, legacy_move->second});
  std::vector<fs::path> installed{target_path};

  if (max_plugin) {
    auto launcher =
        install_3dsmax_startup_launcher(target_dir, target_path, launcher_year(request), stamp);
    if (!launcher) {
      remove_paths(installed);
      restore_backup_entries(backups);
      return fail(std::move(launcher.error()));
    }
    installed.insert(installed.end(), launcher->installed_paths.begin(),
                     launcher->installed_paths.end());
    if (files) {
      for (const auto& written : launcher->installed_paths) {
        auto entry = manifest_entry_for_written(
            target_dir, written.lexically_relative(target_dir),
            startup_launcher_source(launcher_year(request), target_path));
        if (!entry) {
          remove_paths(installed);
          restore_backup_entries(backups);
          return fail(std::move(entry.error()));
        }
        files->push_back(std::move(*entry));
      }
    }
    backups.insert(backups.end(), launcher->backup_entries.begin(), launcher->backup_entries.end());
    install_step_reached("launcher-added");
  }

  QELMAR_CHECK(activation::finish(plan, stale, backups, target_dir));
  if (request.files != nullptr) *request.files = std::move(files);
  return receipt_for(item, target_path, std::move(installed), std::move(backups));
}

}  // namespace qelmar
