#pragma once
// Checking an installed item's files against what its install recorded, for the page and the
// command line, with the words the user reads.

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <vector>

#include "core/manager/file_check.hpp"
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

// The note beside a changed path, empty when there is none.
std::string change_note(const FileChange& change);

}  // namespace qelmar::desktop
