#include "desktop/storage/file_check.hpp"

#include "core/state/records.hpp"
#include "desktop/install/recovery.hpp"
#include "desktop/texts.hpp"
#include "desktop/workspace/workspace.hpp"

namespace qelmar::desktop {
namespace {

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
  return std::move(*check);
}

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
  if (change.link && !change.detail.empty()) return "-> " + change.detail;
  return {};
}

std::string kept_files_notice(const std::vector<std::filesystem::path>& kept) {
  std::string notice(texts::kKeptAddedFiles);
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) notice += "、";
    notice += path_to_lossy_utf8(kept[i]);
  }
  return notice;
}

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
  if (!check.has_manifest) {
    summary = texts::kNoManifest;
  } else if (check.changed()) {
    summary = texts::files_changed_count(check.report.changes.size());
  } else {
    summary = texts::kFilesUnchanged;
  }
  return {{"item_id", check.item_id},
          {"has_manifest", check.has_manifest},
          {"checked", check.report.checked},
          {"changed", check.changed()},
          {"summary", summary},
          {"changes", std::move(changes)}};
}

}  // namespace qelmar::desktop
