#pragma once
// Unpacks a ZIP archive (a package or a SketchUp .rbz) into a folder, never writing outside it.

#include <filesystem>
#include <stop_token>
#include <vector>

#include "core/error/error.hpp"

namespace qelmar {

// Extracts every entry of `archive` under `destination` (created if missing) through
// safe_join, in archive order, and returns the paths of the regular files written (folders are
// not listed). With `convert_backslashes`, every "\" in an entry name becomes "/" first.
// Entries are streamed through a fixed buffer; files are created 0666 before the umask, whatever
// mode the archive stores. The first offending entry stops the extraction and what was written
// before it stays:
// - refused names and symbolic-link entries (Unix mode bits): CoreError::security_violation;
// - an unreadable archive, a bad central directory, an entry that cannot be opened (encrypted
//   ones included): CoreError::zip;
// - opening the archive file, creating folders and files, writing, decompressing or a checksum
//   failure: CoreError::io;
// - a stop requested through `stop`, seen between two entries or two blocks of one entry:
//   CoreError::cancelled("extraction").
Result<std::vector<std::filesystem::path>> extract_zip_safely_with_separator(
    const std::filesystem::path& archive, const std::filesystem::path& destination,
    bool convert_backslashes, std::stop_token stop = {});

}  // namespace qelmar
