#pragma once
// Builds real ZIP archives for the installer tests.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace qelmar::test {

struct ZipEntry {
  std::string name;     // as stored; a name ending in "/" is a directory entry
  std::string content;  // ignored for directories
};

// Writes `entries` in order to `archive` (replacing it). Throws std::runtime_error on failure.
void write_zip(const std::filesystem::path& archive, const std::vector<ZipEntry>& entries);

// Lowercase hexadecimal SHA-256 of a file's bytes.
std::string sha256_hex_of_file(const std::filesystem::path& file);

// Lowercase hexadecimal SHA-256 of `bytes`.
std::string sha256_hex(std::string_view bytes);

}  // namespace qelmar::test
