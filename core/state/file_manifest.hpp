#pragma once
// The file manifest of an installed item (table installed_files): every folder, regular file and
// symbolic link an install put in place, relative to the folder it was installed into, with the
// size, SHA-256 and permission bits of each file and the target of each link. An item has a
// manifest for the version installed now (slot 0) and keeps the one of the version that install
// replaced (slot 1), so that going back to that version brings its manifest back too. An item
// without rows in slot 0 has no manifest (installed before manifests were kept, or through the
// system Installer, which reports nothing of what it put where).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/error.hpp"

namespace qelmar {

enum class ManifestEntryType { File, Folder, Link };

// "file", "folder", "link".
std::string_view to_string(ManifestEntryType type) noexcept;

struct ManifestEntry {
  std::filesystem::path root;  // the folder the item was installed into
  std::filesystem::path path;  // relative to `root`, never empty, never with ".."
  ManifestEntryType type = ManifestEntryType::File;
  std::uint64_t size = 0;             // files
  std::string sha256;                 // files: 64 lower-case hexadecimal digits
  std::uint32_t mode = 0;             // permission bits (07777)
  std::filesystem::path link_target;  // links: what the link says, as it says it

  std::filesystem::path full_path() const { return root / path; }
  bool operator==(const ManifestEntry&) const = default;
};

// Ordered by root, then path (folders before what they hold).
using FileManifest = std::vector<ManifestEntry>;

class StateStore;

// The manifests of an item. Each runs inside the caller's transaction, if any
// (StateStore::begin_transaction).
namespace manifest_rows {

// The install of a new version: the current manifest becomes the previous one (the previous one
// is dropped) and `files` the current one; without `files` the item has no manifest now.
Result<void> replace(StateStore& store, std::string_view item_id,
                     const std::optional<FileManifest>& files);
// The current manifest (slot 0), or the previous one; nothing when there are no rows.
Result<std::optional<FileManifest>> load(StateStore& store, std::string_view item_id,
                                         bool previous = false);
// Going back to the previous version: current and previous trade places. When the previous
// version had no manifest, the item has none afterwards.
Result<void> swap(StateStore& store, std::string_view item_id);
// Both manifests of the item go (uninstall). No rows is no error.
Result<void> remove(StateStore& store, std::string_view item_id);

}  // namespace manifest_rows

}  // namespace qelmar
