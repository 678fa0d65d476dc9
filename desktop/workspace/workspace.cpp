/*
 * Derives the workspace's paths from the application-data folder, reads the state store there into
 * a WorkspaceState, and renders that state and the bootstrap payload as ordered JSON for the page.
 * Reading stops at the first error and hands it on as display text, so a caller gets either a
 * complete state or a message. The ids of restorable items travel beside the records and are
 * joined to them only when the JSON is built.
 */
#include "desktop/workspace/workspace.hpp"

#include <algorithm>

#include "core/manager/restore_journal.hpp"
#include "core/model/catalog_json.hpp"
#include "core/state/state_store.hpp"
#include "desktop/install/task_update.hpp"
#include "desktop/texts.hpp"

namespace qelmar::desktop {

WorkspacePaths workspace_paths_under(const std::filesystem::path& app_data_dir) {
  return WorkspacePaths{
      .state_path = app_data_dir / "state.sqlite",
      .downloads_dir = app_data_dir / "downloads",
      .asset_dir = app_data_dir / "assets",
  };
}

TextResult<WorkspacePaths> workspace_paths(
    const std::optional<std::filesystem::path>& app_data_dir) {
  // An empty path is refused like a missing one; otherwise the three locations would become
  // relative to the current directory.
  if (!app_data_dir || app_data_dir->empty()) {
    return text_error(std::string(texts::kNoAppDataDir) + std::string(kNoAppDataDirReason));
  }
  return workspace_paths_under(*app_data_dir);
}

TextResult<WorkspaceState> read_workspace_state(const WorkspacePaths& paths) {
  auto store = StateStore::open(paths.state_path);
  QELMAR_CHECK_WITH(store, error_text);
  auto installed = store->list_installed();
  QELMAR_CHECK_WITH(installed, error_text);
  auto downloads = store->list_download_tasks();
  QELMAR_CHECK_WITH(downloads, error_text);
  std::vector<std::string> restorable;
  // This loop needs the open store and the records, so it runs before the records are moved into
  // the result below.
  for (const auto& record : *installed) {
    auto availability = restore_availability(*store, record);
    QELMAR_CHECK_WITH(availability, error_text);
    if (*availability == RestoreAvailability::Available) restorable.push_back(record.item_id);
  }
  return WorkspaceState{
      .installed = std::move(*installed),
      .downloads = std::move(*downloads),
      .asset_dir = paths.asset_dir,
      .state_path = paths.state_path,
      .restorable = std::move(restorable),
  };
}

TextResult<WorkspaceState> workspace_state(
    const std::optional<std::filesystem::path>& app_data_dir) {
  return workspace_paths(app_data_dir).and_then(read_workspace_state);
}

nlohmann::ordered_json to_json(const WorkspaceState& state) {
  nlohmann::ordered_json installed = nlohmann::ordered_json::array();
  for (const auto& record : state.installed) {
    nlohmann::ordered_json entry = qelmar::to_json(record);
    // The flag comes from a lookup by item id: with restorable holding only "b", the record "a"
    // gets false and "b" gets true.
    entry["restore_available"] = std::find(state.restorable.begin(), state.restorable.end(),
                                           record.item_id) != state.restorable.end();
    installed.push_back(std::move(entry));
  }
  nlohmann::ordered_json downloads = nlohmann::ordered_json::array();
  for (const auto& record : state.downloads) downloads.push_back(qelmar::to_json(record));
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["installed"] = std::move(installed);
  out["downloads"] = std::move(downloads);
  out["asset_dir"] = path_to_lossy_utf8(state.asset_dir);
  out["state_path"] = path_to_lossy_utf8(state.state_path);
  return out;
}

nlohmann::ordered_json to_json(const BootstrapPayload& payload) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["catalog"] = qelmar::to_json(payload.catalog);
  if (!payload.item_sources.empty()) {
    // Items are changed in place inside `out`. One whose id has no entry in item_sources gets no
    // "source" key at all, not an empty one, and an item without an id is looked up as the empty
    // string.
    for (auto& item : out["catalog"]["items"]) {
      const auto source = payload.item_sources.find(item.value("id", std::string()));
      if (source != payload.item_sources.end()) item["source"] = source->second;
    }
  }
  out["hosts"] = hosts_json(payload.installations);
  out["platform"] = payload.platform;
  out["source"] = payload.source;
  out["catalog_warnings"] = payload.catalog_warnings;
  out["task_statuses"] = task_statuses_json();
  return out;
}

}  // namespace qelmar::desktop
