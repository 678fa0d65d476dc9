#pragma once
// Unpacks a ZIP archive (a package or a SketchUp .rbz) into a folder, never writing outside it.

#include <cstdint>
#include <filesystem>
#include <stop_token>
#include <string_view>
#include <vector>

#include "core/error/error.hpp"

namespace qelmar {

// Sees the bytes of every regular file as they are written, so that a caller can digest what
// it installs in the same pass. A failure stops the extraction with that error.
// Its calls run on a thread that the extraction starts for it (so they overlap the writing of
// the next blocks) or, while that thread lags, on the extraction's own; one at a time and in
// the order of the files and their bytes; the last call has ended before the extraction returns.
// The object needs no lock of its own as long as nobody else uses it during the extraction.
class ExtractionObserver {
 public:
  ExtractionObserver() = default;
  ExtractionObserver(const ExtractionObserver&) = delete;
  ExtractionObserver& operator=(const ExtractionObserver&) = delete;
  virtual ~ExtractionObserver() = default;
  virtual Result<void> file_begun(const std::filesystem::path& path) = 0;
  virtual Result<void> file_bytes(std::string_view bytes) = 0;
  // After the last byte, once the file is closed.
  virtual Result<void> file_done(const std::filesystem::path& path, std::uint64_t size) = 0;
};

// Extracts every entry of `archive` under `destination` (created if missing) through
// safe_join, in archive order, and returns the paths of the regular files written (folders are
// not listed). With `convert_backslashes`, every "\" in an entry name becomes "/" first.
// Entries are streamed through a fixed buffer; files are created 0666 before the umask, whatever
// mode the archive stores.
//
// Before anything is written the archive's layout is checked (entries that share bytes with
// each other or with the central directory are refused) and the declared sizes of its files,
// with a margin, must fit in the free space of the destination's volume and of the volume of
// every folder in `filled_afterwards` (where the content is copied next); each volume counts
// once. While writing, an entry that grows past its declared size is stopped.
//
// The first offending entry stops the extraction and what was written before it stays:
// - refused names, symbolic-link entries (Unix mode bits), overlapping entries and entries that
//   grow past their declared size: CoreError::security_violation;
// - an unreadable archive, a bad or ambiguous central directory, an entry that cannot be opened
//   (encrypted ones included): CoreError::zip ("damaged package: ..." where the archive is);
// - too little free space: CoreError::io with the code no_space_on_device and a text beginning
//   "not enough disk space: " with the sizes needed and free;
// - opening the archive file, creating folders and files, writing, decompressing or a checksum
//   failure: CoreError::io, naming the entry and the path (a failed read of an entry's data
//   begins "damaged package: "); a thread for the observer that cannot be started: CoreError::io;
// - a stop requested through `stop`, seen between two entries or two blocks of one entry:
//   CoreError::cancelled("extraction").
Result<std::vector<std::filesystem::path>> extract_zip_safely_with_separator(
    const std::filesystem::path& archive, const std::filesystem::path& destination,
    bool convert_backslashes, const std::vector<std::filesystem::path>& filled_afterwards = {},
    std::stop_token stop = {}, ExtractionObserver* observer = nullptr);

}  // namespace qelmar
