// RizovevManager::repair_item: the changed and missing files of an item put back from its
// package, as a journaled plan run by the plan executor.

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <string>

#include "core/install/activation.hpp"
#include "core/install/executor.hpp"
#include "core/install/fs_steps.hpp"
#include "core/install/manifest.hpp"
#include "core/install/removal.hpp"
#include "core/install/verify_files.hpp"
#include "core/manager/manager.hpp"
#include "core/model/identifier.hpp"
#include "core/security/zip_extract.hpp"
#include "core/system/file_system_ops.hpp"

namespace qelmar {

namespace fs = std::filesystem;

namespace {

Result<void> set_mode(const fs::path& path, std::uint32_t mode) {
  if (::chmod(path.c_str(), static_cast<mode_t>(mode)) != 0)
    return fail(io_error_at(std::error_code(errno, std::generic_category()), path));
  return {};
}

// What a path of the manifest needs.
struct Fix {
  const ManifestEntry* entry = nullptr;
  fs::path path;
  bool present = false;  // something is at the path now
  bool mode_only = false;
};

}  // namespace

Result<RepairOutcome> RizovevManager::repair_item(std::string_view item_id,
                                                  const fs::path& package_path,
                                                  const std::vector<fs::path>& roots) {
  auto record = store_.get_installed(item_id);
  QELMAR_CHECK(record);
  if (!*record) return fail(CoreError::not_found("installed item: " + std::string(item_id)));
  auto files = manifest_rows::load(store_, item_id);
  QELMAR_CHECK(files);
  if (!*files) return fail(CoreError::state("no file manifest: " + std::string(item_id)));
  const FileManifest& manifest = **files;

  const FileCheckReport report = check_files(manifest, roots);
  std::map<fs::path, const ManifestEntry*> by_path;
  for (const auto& entry : manifest) by_path[entry.full_path()] = &entry;
  RepairOutcome outcome;
  std::vector<Fix> fixes;
  // Folders that something else replaced: what they held is put back inside the new folder,
  // whatever the thing in their place leads to.
  std::vector<fs::path> replaced_folders;
  for (const auto& change : report.changes) {
    const bool in_replaced =
        std::any_of(replaced_folders.begin(), replaced_folders.end(),
                    [&](const fs::path& folder) { return lies_inside(change.path, folder); });
    if (change.problem == CheckProblem::OutsideRoots && !in_replaced)
      return fail(CoreError::security_violation(path_text(change.path)));
    if (change.extra) {
      outcome.added.push_back(change.path);
      continue;
    }
    const auto found = by_path.find(change.path);
    if (found == by_path.end()) continue;
    const bool content = change.size || change.digest || change.link || change.missing ||
                         change.problem != CheckProblem::None;
    if (found->second->type == ManifestEntryType::Folder &&
        (change.link || change.problem == CheckProblem::NotAFolder))
      replaced_folders.push_back(change.path);
    fixes.push_back({.entry = found->second,
                     .path = change.path,
                     .present = !change.missing && !in_replaced,
                     .mode_only = !content && change.mode});
  }
  if (fixes.empty()) return outcome;
  // Folders before what they hold.
  std::sort(fixes.begin(), fixes.end(), [](const Fix& a, const Fix& b) { return a.path < b.path; });

  const fs::path root = manifest.front().root;
  const Stamp stamp = unique_stamp();
  const std::string stamp_name = stamp_text(stamp);
  const fs::path staging_dir = root / (work_name(kStagingWork, item_id) + "-" + stamp_name);
  if (auto outside = first_path_outside({staging_dir}, roots))
    return fail(CoreError::security_violation(path_text(*outside)));
  // An extension's entries lie directly in its root; a folder package's content is its folder.
  const bool entries_in_root = record->value().target_path == root;
  const fs::path base = entries_in_root ? root : record->value().target_path;

  struct StagingGuard {
    fs::path path;
    ~StagingGuard() { (void)remove_path(path); }
  } staging{staging_dir};
  FileDigests digests;
  const fs::path extraction_dir = staging_dir / "payload";
  if (auto extracted = extract_zip_safely_with_separator(package_path, extraction_dir,
                                                         entries_in_root, {}, {}, &digests);
      !extracted)
    return fail(map_install_error(std::move(extracted.error()), root));
  auto content = Installer::resolve_payload_dir(extraction_dir);
  QELMAR_CHECK(content);

  // The plan: each file from the package (its digest must be the recorded one), with the mode
  // it is recorded with, and an empty folder with its mode for each folder that is missing or
  // that something else stands in for; whatever stands in the way is kept under a backup name.
  // A folder whose mode alone changed gets its mode back once the plan has run.
  ActivationPlan plan{.staging_dir = staging_dir, .moves = {}};
  std::vector<fs::path> sources;
  std::vector<const Fix*> folder_modes;
  for (std::size_t index = 0; index < fixes.size(); ++index) {
    const Fix& fix = fixes[index];
    const bool folder = fix.entry->type == ManifestEntryType::Folder;
    if (folder && fix.mode_only) {
      folder_modes.push_back(&fix);
      continue;
    }
    fs::path staged;
    if (folder) {
      staged = staging_dir / "folders" / std::to_string(index);
      if (const auto ec = file_system().create_folders(staged)) return fail(map_io_error(ec, root));
    } else {
      staged = *content / fix.path.lexically_relative(base);
      const auto* digest = digests.find(staged);
      if (fix.entry->type != ManifestEntryType::File || digest == nullptr ||
          !same_digest(digest->sha256, fix.entry->sha256))
        return fail(CoreError::install_failed("the package does not hold the installed file " +
                                              path_text(fix.path)));
    }
    QELMAR_CHECK(set_mode(staged, fix.entry->mode));
    plan.moves.push_back({.target = fix.path,
                          .backup = root / (work_name("repair-backup", item_id) + "-" + stamp_name +
                                            "-" + std::to_string(index)),
                          .receives_content = true,
                          .content = content_id(staged),
                          .foreign = false});
    sources.push_back(std::move(staged));
  }
  QELMAR_CHECK(activation::flush_staged(staging_dir));
  const std::string task_id = repair_task_id(item_id);
  auto plan_text = plan_to_json(plan);
  QELMAR_CHECK(plan_text);
  QELMAR_CHECK(store_.record_activation(
      {task_id, std::string(item_id), record->value().version, *plan_text, epoch_seconds()}));

  // The journal entry goes once the undo is on disk; otherwise the next start undoes it again.
  auto undone = [&](CoreError error) -> Result<RepairOutcome> {
    if (undo_plan(plan)) (void)store_.remove_activation(task_id);
    return fail(std::move(error));
  };
  if (auto done = execute_plan(
          plan, sources,
          [&](const StepFailure& failed) {
            return map_activation_error(failed.code, root, "repair",
                                        plan.moves[failed.move].target);
          },
          root);
      !done)
    return undone(std::move(done.error()));
  std::vector<fs::path> changed_folders;
  for (const Fix* fix : folder_modes) {
    if (auto changed = set_mode(fix->path, fix->entry->mode); !changed)
      return undone(std::move(changed.error()));
    add_folder(changed_folders, fix->path);
  }
  if (auto flushed = flush_folders(changed_folders); !flushed)
    return undone(std::move(flushed.error()));
  for (const auto& fix : fixes) outcome.repaired.push_back(fix.path);
  // Done: from here a cut leaves the item repaired.
  QELMAR_CHECK(store_.remove_activation(task_id));
  // What stood in the way was the damage being repaired.
  for (const auto& planned : plan.moves) {
    if (planned.backup) (void)remove_path(*planned.backup);
  }
  return outcome;
}

}  // namespace qelmar
