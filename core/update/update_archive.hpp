#pragma once
// Unpacks a gzip-compressed tar archive that holds one application bundle.

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "core/error/error.hpp"

namespace qelmar {

struct UpdateUnpackLimits {
  // Sum of the sizes of the archive's files.
  std::uint64_t max_total_bytes = std::uint64_t{2} << 30;
  // Entries of any kind.
  std::uint64_t max_entries = 100000;
};

struct ArchiveSurvey {
  std::uint64_t total_bytes = 0;  // sum of the file sizes in the headers
  std::uint64_t entries = 0;
};

// Reads every header of `archive` without writing anything; fails for an unreadable archive
// (InstallFailed) or one beyond `limits` (SecurityViolation).
Result<ArchiveSurvey> survey_update_archive(std::string_view archive,
                                            const UpdateUnpackLimits& limits = {});

// Unpacks `archive` into the existing empty folder `into` and returns the path of its single
// top-level entry. Refuses (before writing the entry) the names that safe_join refuses
// (absolute, with a NUL or backslash, with a ".." component), entries
// other than files, folders and links, paths inside links or files, paths given twice, links
// whose target (followed through the links already unpacked) leaves the top-level folder, and
// archives beyond `limits`; after the last entry it refuses links that a later entry sent
// outside. Set-user-ID, set-group-ID and world-writable bits are dropped. Every libarchive
// result other than success fails the unpack (a full disk among them), and each file's size on
// disk must equal its header's. Anything already unpacked then stays in `into` for the caller
// to remove. Refusals are SecurityViolation, failures to read or write InstallFailed; the detail
// is the updater's text ("the update archive holds an absolute path: /x").
Result<std::filesystem::path> unpack_update_archive(std::string_view archive,
                                                    const std::filesystem::path& into,
                                                    const UpdateUnpackLimits& limits = {});

}  // namespace qelmar
