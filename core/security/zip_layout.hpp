#pragma once
// Where the entries of a ZIP archive lie in its file, read from the end record and the central
// directory, so that an archive whose entries share bytes (each directory record pointing at the
// same compressed data, the classic way to expand a small file enormously) can be refused.

#include <cstdint>
#include <string>
#include <vector>

#include "core/error/error.hpp"

namespace qelmar {

struct ZipEntryLayout {
  std::string name;  // as stored, no conversion
  std::uint64_t header_offset = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t size = 0;  // declared uncompressed size
  std::uint32_t crc = 0;
  std::uint64_t data_offset = 0;  // where the compressed data begins; set by check_entries_apart
};

struct ZipLayout {
  std::vector<ZipEntryLayout> entries;  // in directory order
  std::uint64_t directory_offset = 0;
};

// Reads the layout of the archive open at `fd` (positioned reads only; the file offset is left
// alone). Exactly one end-of-central-directory record with a directory before it must be found
// in the archive's tail, as a ZIP reader looks for it; ZIP64 records are followed. A second
// plausible end record, a directory that does not fit, or records that cannot be read:
// CoreError::zip with a text beginning "damaged package".
Result<ZipLayout> read_zip_layout(int fd);

// Reads each entry's local header, records where its compressed data begins, and refuses, with
// CoreError::security_violation, entries whose header and compressed data share bytes with
// another entry's or reach into the central directory. A missing local header is
// CoreError::zip ("damaged package").
Result<void> check_entries_apart(int fd, ZipLayout& layout);

}  // namespace qelmar
