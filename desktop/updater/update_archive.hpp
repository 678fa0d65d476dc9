#pragma once
// Unpacks a gzip-compressed tar archive that holds one application bundle.

#include <filesystem>
#include <string_view>

#include "desktop/updater/update_result.hpp"

namespace qelmar::desktop::updater {

// Unpacks `archive` into the existing empty folder `into` and returns the path of its single
// top-level entry. Refuses (before writing the entry) absolute names, ".." components, entries
// other than files, folders and links, and links whose target leaves the folder; anything
// already unpacked then stays in `into` for the caller to remove.
UpdateResult<std::filesystem::path> unpack_update_archive(std::string_view archive,
                                                          const std::filesystem::path& into);

}  // namespace qelmar::desktop::updater
