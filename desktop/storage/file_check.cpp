/*
 * Checks an installed item's files against the manifest its install recorded, repairs them from
 * its package, and turns both outcomes into JSON for the page and the command line. Check and
 * repair both start from the workspace paths and hand failures back as text for the user. The
 * check opens the state store directly, while the repair first takes a task lock and holds it
 * until it returns, even across a download. The JSON for a repair passes through the helper that
 * adds the kept files, so that part has the same shape for other commands that use it.
 */
#include "desktop/storage/file_check.hpp"

#include <iostream>

#include "core/manager/task_lock.hpp"
#include "core/state/records.hpp"
#include "desktop/install/install_tasks.hpp"
#include "desktop/install/recovery.hpp"
#include "desktop/install/task_update.hpp"
#include "desktop/managed_policy.hpp"
#include "desktop/settings/user_settings.hpp"
#include "desktop/storage/running_tasks.hpp"
#include "desktop/texts.hpp"
#include "desktop/workspace/workspace.hpp"

namespace qelmar::desktop {
namespace {

// Returns a JSON value rather than a string so that "no problem" can be null. The switch has no
// default, which lets a compiler with switch warnings point out an enumerator that was not handled
// here.
nlohmann::ordered_json problem_name(CheckProblem problem) {
  switch (problem) {
    case CheckProblem::None:
      return nullptr;
    case CheckProblem::Unreadable:
      return "unreadable";
    case CheckProblem::NotAFile:
      return "not_a_file";
    case CheckProblem::NotAFolder:
      return "not_a_folder";
    case CheckProblem::OutsideRoots:
      return "outside_roots";
  }
  return nullptr;
}

}  // namespace

TextResult<ItemFileCheck> check_installed_files(
    const std::optional<std::filesystem::path>& app_data_dir, std::string_view item_id) {
  auto paths = workspace_paths(app_data_dir);
  QELMAR_CHECK(paths);
  auto store = StateStore::open(paths->state_path);
  QELMAR_CHECK_WITH(store, error_text);
  auto check = check_item_files(*store, item_id, install_roots(*paths));
  QELMAR_CHECK_WITH(check, error_text);
  // The value is reached through the result object, so without the move it would be copied on
  // return.
  return std::move(*check);
}

// The refusals that need no package come first: item busy, not installed, no manifest. Nothing is
// downloaded for an item that could not be repaired anyway.
TextResult<RepairOutcome> repair_installed_files(const ShellContext& context,
                                                 std::string_view item_id,
                                                 const std::optional<CatalogItem>& item) {
  auto paths = workspace_paths(context.app_data_dir);
  QELMAR_CHECK(paths);
  // Looks for a task of any version of the item. Keep this ahead of taking the repair's own lock,
  // so that the scan sees only the tasks of others.
  if (install_running_for_item(paths->downloads_dir, item_id))
    return text_error(std::string(texts::kRepairWhileInstalling));
  // Held while the repair runs: the recovery of another process leaves its journal entry alone.
  auto lock = TaskLock::try_acquire(paths->downloads_dir, repair_task_id(item_id));
  QELMAR_CHECK_WITH(lock, error_text);
  // There are two layers of answer: a failed attempt is an error, and an empty lock means that
  // somebody else holds it. This also catches a repair of the same item that began after the scan
  // above.
  if (!*lock) return text_error(std::string(texts::kRepairWhileInstalling));
  auto manager = RizovevManager::open(paths->state_path, context.vendor.extra_ca_file);
  QELMAR_CHECK_WITH(manager, error_text);
  auto record = manager->store().get_installed(item_id);
  QELMAR_CHECK_WITH(record, error_text);
  // A successful lookup can still hold no record, so the outer result and the inner optional are
  // tested separately.
  if (!*record)
    return text_error(CoreError::not_found("installed item: " + std::string(item_id)).to_string());
  // Loaded only to learn whether a manifest exists; the rows are not used further down.
  auto files = manifest_rows::load(manager->store(), item_id);
  QELMAR_CHECK_WITH(files, error_text);
  if (!*files) return text_error(std::string(texts::kRepairNoManifest));

  std::optional<std::filesystem::path> package;
  // The name is built from the recorded version, not the catalog's: item "abc" at 1.2 is looked up
  // as "abc-1.2.zip", then "abc-1.2.rbz". The first hit wins because of the test on `package`, and
  // a candidate that cannot be examined counts as absent.
  for (const char* extension : {".zip", ".rbz"}) {
    const auto candidate =
        paths->downloads_dir / (std::string(item_id) + "-" + (*record)->version + extension);
    std::error_code ec;
    if (!package && std::filesystem::is_regular_file(candidate, ec)) package = candidate;
  }
  if (!package) {
    // A download must give the very version that is installed. With 1.2 installed and 1.3 in the
    // catalog the repair is refused, since files of 1.3 would not be those the manifest of 1.2
    // describes.
    if (!item || item->id != item_id || item->version != (*record)->version)
      return text_error(std::string(texts::kRepairNoPackage));
    package = paths->downloads_dir / package_file_name(*item);
    // From the mirrors first, where there are any, as an install would.
    if (context.app_data_dir) {
      auto sources = download_sources(*context.app_data_dir, policy_mirrors());
      QELMAR_CHECK(sources);
      auto mirrors = mirrors_for(*sources, *context.app_data_dir, item->sha256);
      // Offline, the repair goes on only if the package can be had locally. The test has to stay
      // above the route setup, which moves `mirrors` away.
      if (sources->offline &&
          !held_locally(mirrors, *package, item->download_url, item->sha256, item->size_bytes))
        return text_error(texts::offline_missing_package(item->name));
      // The route must be set before the download starts. Without an app data folder this block is
      // skipped and the manager keeps the route it was opened with.
      manager->set_download_route(
          {.mirrors = std::move(mirrors),
           .offline = sources->offline,
           .log = [](const std::string& line) { std::cerr << "qelmar: " << line << '\n'; },
           .on_source = {}});
    }
    auto downloaded = manager->download_item(*item, *package, {});
    if (!downloaded) return text_error(user_facing_error(downloaded.error()));
  }
  auto repaired = manager->repair_item(item_id, *package, install_roots(*paths));
  if (!repaired) return text_error(user_facing_error(repaired.error()));
  return std::move(*repaired);
}

nlohmann::ordered_json to_json(std::string_view item_id, const RepairOutcome& outcome) {
  nlohmann::ordered_json repaired = nlohmann::ordered_json::array();
  for (const auto& path : outcome.repaired) repaired.push_back(path_to_lossy_utf8(path));
  // The summary counts `outcome.repaired`, not the local array of the same name, which has already
  // been moved into the result at that point.
  nlohmann::ordered_json result{
      {"item_id", std::string(item_id)},
      {"repaired", std::move(repaired)},
      {"summary", outcome.repaired.empty() ? std::string(texts::kNothingToRepair)
                                           : texts::files_repaired_count(outcome.repaired.size())}};
  return with_kept_files(std::move(result), outcome.added);
}

// A problem takes precedence over a link target. Of the problems, only an unreadable file adds the
// detail to its text.
std::string change_note(const FileChange& change) {
  switch (change.problem) {
    case CheckProblem::Unreadable:
      return std::string(texts::kFileUnreadable) + change.detail;
    case CheckProblem::NotAFile:
      return std::string(texts::kFileNotAFile);
    case CheckProblem::NotAFolder:
      return std::string(texts::kFileNotAFolder);
    case CheckProblem::OutsideRoots:
      return std::string(texts::kFileOutsideRoots);
    case CheckProblem::None:
      break;
  }
  // A changed link whose detail is "../lib" reads "-> ../lib"; a link without detail gets no note.
  if (change.link && !change.detail.empty()) return "-> " + change.detail;
  return {};
}

// Puts the separator before each path but the first, so two paths "a" and "b" end the notice as
// "a、b". An empty list would leave the bare introduction, which is why the caller below uses null
// in that case.
std::string kept_files_notice(const std::vector<std::filesystem::path>& kept) {
  std::string notice(texts::kKeptAddedFiles);
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) notice += "、";
    notice += path_to_lossy_utf8(kept[i]);
  }
  return notice;
}

// Both keys are set even when nothing was kept, as an empty array and null, so a reader need not
// test for their presence. Keys of these names already in `result` are overwritten.
nlohmann::ordered_json with_kept_files(nlohmann::ordered_json result,
                                       const std::vector<std::filesystem::path>& kept) {
  nlohmann::ordered_json paths = nlohmann::ordered_json::array();
  for (const auto& path : kept) paths.push_back(path_to_lossy_utf8(path));
  result["kept_files"] = std::move(paths);
  result["notice"] = kept.empty() ? nlohmann::ordered_json(nullptr)
                                  : nlohmann::ordered_json(kept_files_notice(kept));
  return result;
}

nlohmann::ordered_json to_json(const ItemFileCheck& check) {
  nlohmann::ordered_json changes = nlohmann::ordered_json::array();
  for (const auto& change : check.report.changes) {
    const std::string note = change_note(change);
    changes.push_back(
        {{"path", path_to_lossy_utf8(change.path)},
         {"flags", change.flags()},
         {"size", change.size},
         {"digest", change.digest},
         {"mode", change.mode},
         {"link", change.link},
         {"missing", change.missing},
         {"extra", change.extra},
         {"problem", problem_name(change.problem)},
         {"note", note.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(note)}});
  }
  std::string summary;
  // The missing manifest is tested first: with nothing recorded to compare against, neither
  // "changed" nor "unchanged" would be a true answer.
  if (!check.has_manifest) {
    summary = texts::kNoManifest;
  } else if (check.changed()) {
    summary = texts::files_changed_count(check.report.changes.size());
  } else {
    summary = texts::kFilesUnchanged;
  }
  // Each inner pair begins with a string, which is what makes the JSON library build an object
  // here and not an array of arrays.
  return {{"item_id", check.item_id},
          {"has_manifest", check.has_manifest},
          {"checked", check.report.checked},
          {"changed", check.changed()},
          {"summary", summary},
          {"changes", std::move(changes)}};
}

}  // namespace qelmar::desktop
