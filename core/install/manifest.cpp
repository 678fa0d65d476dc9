/*
 * Turns staged content into manifest entries, pairing regular files with hashes computed while
 * their bytes were being written. FileDigests carries one running hash from file_begun through
 * file_bytes to file_done, then stores the result under the written path. add_entry later walks
 * the staged tree and looks those results up by staged path, so the extraction has to have
 * reported files under the same paths the walk produces; a miss costs a fresh read of the file.
 */
#include "core/install/manifest.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/install/fs_steps.hpp"

namespace qelmar {

namespace fs = std::filesystem;

Result<void> FileDigests::file_begun(const fs::path&) {
  auto digest = Sha256::create();
  QELMAR_CHECK(digest);
  current_.emplace(std::move(*digest));
  return {};
}

Result<void> FileDigests::file_bytes(std::string_view bytes) {
  // Bytes that arrive with no file begun are dropped without an error.
  if (!current_) return {};
  return current_->update(bytes);
}

Result<void> FileDigests::file_done(const fs::path& path, std::uint64_t size) {
  if (!current_) return {};
  auto hex = current_->finish_hex();
  // Cleared before the result is checked, so a failed finish leaves no spent hash for later bytes
  // to be fed into.
  current_.reset();
  QELMAR_CHECK(hex);
  // A path written twice keeps the digest of the last write.
  digests_[path] = Digest{size, std::move(*hex)};
  return {};
}

const FileDigests::Digest* FileDigests::find(const fs::path& path) const {
  auto it = digests_.find(path);
  return it == digests_.end() ? nullptr : &it->second;
}

namespace {

CoreError stat_error(const fs::path& path) {
  // Reads errno, so it has to be called straight after the failing call.
  return io_error_at(std::error_code(errno, std::generic_category()), path);
}

Result<void> add_entry(const fs::path& root, const fs::path& staged, const fs::path& relative,
                       const FileDigests& digests, FileManifest& files) {
  struct stat info {};
  if (::lstat(staged.c_str(), &info) != 0) return fail(stat_error(staged));
  ManifestEntry entry;
  entry.root = root;
  entry.path = relative;
  // Keeps the permission, setuid, setgid and sticky bits and drops the file type: 0100755 becomes
  // 0755.
  entry.mode = static_cast<std::uint32_t>(info.st_mode & 07777);
  if (S_ISLNK(info.st_mode)) {
    std::error_code ec;
    entry.type = ManifestEntryType::Link;
    // The target is recorded as stored in the link, so a dangling link is listed too.
    entry.link_target = fs::read_symlink(staged, ec);
    if (ec) return fail(io_error_at(ec, staged));
    files.push_back(std::move(entry));
    return {};
  }
  if (S_ISDIR(info.st_mode)) {
    entry.type = ManifestEntryType::Folder;
    // Pushed before the recursion, so a folder precedes its contents in the manifest.
    files.push_back(std::move(entry));
    std::error_code ec;
    for (fs::directory_iterator it(staged, ec), end; !ec && it != end; it.increment(ec)) {
      // With relative "plug", the staged child "s/plug/a.txt" is recorded as "plug/a.txt".
      QELMAR_CHECK(add_entry(root, it->path(), relative / it->path().filename(), digests, files));
    }
    // A failed increment ends the loop like a normal end does; only ec tells the two apart.
    if (ec) return fail(io_error_at(ec, staged));
    return {};
  }
  entry.type = ManifestEntryType::File;
  entry.size = static_cast<std::uint64_t>(info.st_size);
  // A recorded digest counts only while its size matches the file on disk: one taken over 10 bytes
  // is passed over if the file now has 12, and the file is hashed again.
  if (const auto* digest = digests.find(staged); digest != nullptr && digest->size == entry.size) {
    entry.sha256 = digest->sha256;
  } else {
    auto computed = sha256_file(staged);
    QELMAR_CHECK(computed);
    entry.sha256 = std::move(*computed);
  }
  files.push_back(std::move(entry));
  return {};
}

}  // namespace

Result<FileManifest> manifest_of_staged(const fs::path& root,
                                        const std::vector<StagedContent>& contents,
                                        const FileDigests& digests) {
  FileManifest files;
  for (const auto& content : contents)
    QELMAR_CHECK(add_entry(root, content.staged, content.relative, digests, files));
  return files;
}

Result<ManifestEntry> manifest_entry_for_written(const fs::path& root, const fs::path& relative,
                                                 std::string_view bytes) {
  const fs::path full = root / relative;
  struct stat info {};
  // The file has to be in place already: its mode comes from disk, while size and hash come from
  // the bytes in memory.
  if (::lstat(full.c_str(), &info) != 0) return fail(stat_error(full));
  auto digest = Sha256::create();
  QELMAR_CHECK(digest);
  QELMAR_CHECK(digest->update(bytes));
  auto hex = digest->finish_hex();
  QELMAR_CHECK(hex);
  return ManifestEntry{.root = root,
                       .path = relative,
                       .type = ManifestEntryType::File,
                       .size = bytes.size(),
                       .sha256 = std::move(*hex),
                       .mode = static_cast<std::uint32_t>(info.st_mode & 07777),
                       .link_target = {}};
}

}  // namespace qelmar
