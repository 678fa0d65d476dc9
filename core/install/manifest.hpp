#pragma once
// The file manifest an install records (see core/state/file_manifest.hpp): the digests are
// taken from the bytes as the extraction writes them, so no installed file is read a second
// time; the tree is then listed (no file content read) for folders, modes and links.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/download/sha256.hpp"
#include "core/error/error.hpp"
#include "core/security/zip_extract.hpp"
#include "core/state/file_manifest.hpp"

namespace qelmar {

// Collects the size and SHA-256 of every file an extraction writes, by the path written. The
// extraction feeds it from a thread of its own; read it once the extraction has returned.
class FileDigests final : public ExtractionObserver {
 public:
  struct Digest {
    std::uint64_t size = 0;
    std::string sha256;
  };

  Result<void> file_begun(const std::filesystem::path& path) override;
  Result<void> file_bytes(std::string_view bytes) override;
  Result<void> file_done(const std::filesystem::path& path, std::uint64_t size) override;

  // Nothing for a path the extraction did not write.
  const Digest* find(const std::filesystem::path& path) const;

 private:
  std::optional<Sha256> current_;
  std::map<std::filesystem::path, Digest> digests_;
};

// Staged content and the name it gets under the root it is installed into.
struct StagedContent {
  std::filesystem::path staged;    // a file or folder in the staging folder
  std::filesystem::path relative;  // its path under `root` once activated
};

// Every folder, file and link of each staged content, listed without following links, as
// entries under `root`. A file that the extraction did not write (none in a package install)
// is digested here.
Result<FileManifest> manifest_of_staged(const std::filesystem::path& root,
                                        const std::vector<StagedContent>& contents,
                                        const FileDigests& digests);

// The entry of a file whose content the installer wrote itself (`bytes`), now at root/relative.
Result<ManifestEntry> manifest_entry_for_written(const std::filesystem::path& root,
                                                 const std::filesystem::path& relative,
                                                 std::string_view bytes);

}  // namespace qelmar
