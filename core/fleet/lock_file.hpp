#pragma once
// The lock file ("qelmar.lock.json", beside the desired-state file): what a run of the desired
// state actually put in place, item by item, so that another machine can install exactly the
// same packages.
//
//   {"lock_version": 1, "items": [{"id": "wood", "version": "1.0.0", "sha256": "…",
//     "size": 1234, "catalog_role": "materials", "catalog_version": 1700000000}]}

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/error.hpp"

namespace qelmar {

struct LockEntry {
  std::string id;
  std::string version;
  std::string sha256;  // lower-case hexadecimal
  std::uint64_t size = 0;
  std::string catalog_role;                      // "plugins", "materials", "latest:<id>", ...
  std::optional<std::uint64_t> catalog_version;  // of the signed catalog; nothing when unsigned

  bool operator==(const LockEntry&) const = default;
};

struct LockFile {
  std::vector<LockEntry> items;  // ordered by id

  const LockEntry* find(std::string_view id) const;
  bool operator==(const LockFile&) const = default;
};

// Why a locked run refuses an entry the catalog no longer offers at its version and digest:
// "<id>：目录已不再提供锁定的版本 <version>（SHA-256 <first 12 digits>…）".
std::string locked_version_gone_text(const LockEntry& entry);

// "qelmar.lock.json" in the folder of `desired_state_file`.
std::filesystem::path lock_path_for(const std::filesystem::path& desired_state_file);

// Json for text that is not JSON, InvalidCatalog naming the entry for a wrong shape or an id
// named twice.
Result<LockFile> parse_lock_file(std::string_view text);
// Indented JSON, entries ordered by id, ending with a newline.
std::string lock_file_text(const LockFile& lock);

// Nothing when the file does not exist.
Result<std::optional<LockFile>> read_lock_file(const std::filesystem::path& path);
// Writes through a temporary file in the same folder and a rename; leaves an existing file
// untouched when it already holds the same text. Answers whether the file changed.
Result<bool> write_lock_file(const std::filesystem::path& path, const LockFile& lock);

}  // namespace qelmar
