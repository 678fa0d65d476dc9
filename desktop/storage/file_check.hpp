#pragma once
// Checking an installed item's files against what its install recorded, for the page and the
// command line, with the words the user reads.

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <vector>

#include "core/manager/file_check.hpp"
#include "core/manager/manager.hpp"
#include "core/model/catalog.hpp"
#include "desktop/shell_context.hpp"
#include "desktop/text_result.hpp"

namespace qelmar::desktop {

// The item's check over the install roots; an item that is not installed fails with the core's
// not-found text.
TextResult<ItemFileCheck> check_installed_files(
    const std::optional<std::filesystem::path>& app_data_dir, std::string_view item_id);

// {"item_id", "has_manifest", "checked", "changed", "summary", "changes": [{"path", "flags",
// "size", "digest", "mode", "link", "missing", "extra", "problem", "note"}]}: "summary" is
// kNoManifest, files_changed_count or kFilesUnchanged; "problem" is null, "unreadable",
// "not_a_file", "not_a_folder" or "outside_roots"; "note" is what the user reads beside the
// path (the link's target, the problem), or null.
nlohmann::ordered_json to_json(const ItemFileCheck& check);

// A command's result object with "kept_files" (the new places of the files the user added that
// an uninstall or a repair kept aside) and "notice" (kKeptAddedFiles and those paths, or null).
nlohmann::ordered_json with_kept_files(nlohmann::ordered_json result,
                                       const std::vector<std::filesystem::path>& kept);
std::string kept_files_notice(const std::vector<std::filesystem::path>& kept);

// Puts back the item's changed and missing files from its package in the downloads folder
// (<id>-<version>.zip or .rbz); when that is gone and `item` is the installed version, the
// package is downloaded and verified again first. Refused while an install of the item runs.
// kRepairNoPackage when there is no package to repair from.
TextResult<RepairOutcome> repair_installed_files(const ShellContext& context,
                                                 std::string_view item_id,
                                                 const std::optional<CatalogItem>& item);

// {"item_id", "repaired": [paths], "summary": files_repaired_count or kNothingToRepair,
//  "kept_files", "notice"}: the user's files that stayed where they are.
nlohmann::ordered_json to_json(std::string_view item_id, const RepairOutcome& outcome);

// The note beside a changed path, empty when there is none.
std::string change_note(const FileChange& change);

}  // namespace qelmar::desktop
