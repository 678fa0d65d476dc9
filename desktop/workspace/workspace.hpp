#pragma once
// The workspace: the per-user folder holding the state database, the downloaded packages and
// the installed asset packs, and the two composite results the shell sends to the page.

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <vector>

#include "core/model/catalog.hpp"
#include "core/state/records.hpp"
#include "desktop/catalog/detection.hpp"
#include "desktop/shell_context.hpp"
#include "desktop/text_result.hpp"

namespace qelmar::desktop {

struct WorkspacePaths {
  std::filesystem::path state_path;     // <app data>/state.sqlite
  std::filesystem::path downloads_dir;  // <app data>/downloads
  std::filesystem::path asset_dir;      // <app data>/assets
};

struct WorkspaceState {
  std::vector<InstalledRecord> installed;     // by item id
  std::vector<DownloadTaskRecord> downloads;  // newest first
  std::filesystem::path asset_dir;
  std::filesystem::path state_path;
  // Ids of the installed items whose newest install can be undone now (each record's
  // "restore_available").
  std::vector<std::string> restorable;
};

struct BootstrapPayload {
  Catalog catalog;
  std::vector<HostInstallation> installations;  // of every host; JSON "hosts"
  std::string platform = "macos";
  std::string source;
  // Why signed catalogs or manifests were refused (the texts the label ends with).
  std::vector<std::string> catalog_warnings;
  // The studio source of each item that comes from one (id -> source name); its JSON item
  // carries it as "source".
  std::map<std::string, std::string> item_sources;
};

// The three paths below the application-data folder; nothing is created on disk.
WorkspacePaths workspace_paths_under(const std::filesystem::path& app_data_dir);
// Fails with "无法确定应用数据目录：" + the reason when the folder is unknown.
TextResult<WorkspacePaths> workspace_paths(
    const std::optional<std::filesystem::path>& app_data_dir);

// Opens the state store (creating folder and database when missing), lists both tables, checks
// which newest installs can be undone and closes it again. Fails with the display text of the
// first core error.
TextResult<WorkspaceState> read_workspace_state(const WorkspacePaths& paths);

// The command: workspace_paths, then read_workspace_state.
TextResult<WorkspaceState> workspace_state(
    const std::optional<std::filesystem::path>& app_data_dir);

// JSON objects with their keys in the order of the fields above; the bootstrap payload ends
// with "task_statuses", the table of task statuses the page reads (task_statuses_json).
nlohmann::ordered_json to_json(const WorkspaceState& state);
nlohmann::ordered_json to_json(const BootstrapPayload& payload);

}  // namespace qelmar::desktop
