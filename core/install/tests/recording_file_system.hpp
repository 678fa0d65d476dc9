#pragma once
// A file-system seam for the power-cut tests: every call goes to the real file system and is
// written down, with the flushes, as operations on the folders and files below one root, and
// the database's committed content is taken whenever it changed between two calls. From the
// log, crash_states.hpp builds what a power cut at any point could have left on disk.

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/install/activation.hpp"
#include "core/system/file_system_ops.hpp"

namespace qelmar::test {

using NodeId = std::size_t;

// A folder or file below the root, followed through renames. Node 0 is the root.
struct RecordedNode {
  bool folder = false;
  std::optional<ContentId> identity;  // what it was on disk while recording
  std::string data;                   // a file's bytes, as written
};

struct RecordedOp {
  enum class Kind { CreateFolder, CreateFile, Write, Rename, Exchange, Remove, Flush, Commit };
  Kind kind = Kind::Commit;
  std::filesystem::path a;      // relative to the root
  std::filesystem::path b;      // Rename: the new name; Exchange: the other path
  NodeId node = 0;              // created, written or flushed
  std::size_t bytes = 0;        // Write, Flush of a file: the file's size at that point
  std::vector<NodeId> folders;  // the folders whose entries the operation changes
  std::size_t snapshot = 0;     // Commit: index of the database content
};

class RecordingFileSystem : public FileSystemOps {
 public:
  // Takes the tree below `root` and the database file's content as the state before.
  RecordingFileSystem(const std::filesystem::path& root, std::filesystem::path database);

  std::error_code create_folders(const std::filesystem::path& path) override;
  std::error_code create_folder(const std::filesystem::path& path) override;
  Result<FileDescriptor> create_file(const std::filesystem::path& path, bool exclusive) override;
  Result<void> write(const FileDescriptor& file, const std::filesystem::path& path,
                     std::string_view bytes) override;
  std::error_code rename(const std::filesystem::path& from,
                         const std::filesystem::path& to) override;
  Result<void> exchange(const std::filesystem::path& a, const std::filesystem::path& b) override;
  std::error_code remove(const std::filesystem::path& path) override;
  std::error_code remove_empty_folder(const std::filesystem::path& path) override;
  Result<void> flush_file(const std::filesystem::path& path) override;
  Result<void> flush_folder(const std::filesystem::path& path) override;

  // A last look at the database, once the operation has returned.
  void finish() { note_commit(); }

  const std::filesystem::path& root() const noexcept { return root_; }
  const std::vector<RecordedOp>& ops() const noexcept { return ops_; }
  const std::vector<RecordedNode>& nodes() const noexcept { return nodes_; }
  const std::map<std::filesystem::path, NodeId>& initial_tree() const noexcept { return initial_; }
  // Index 0 is the database before the operation.
  const std::vector<std::string>& snapshots() const noexcept { return snapshots_; }
  std::size_t flush_count() const noexcept { return flushes_; }

 private:
  std::optional<std::filesystem::path> relative(const std::filesystem::path& path) const;
  NodeId add_node(const std::filesystem::path& relative, bool folder);
  std::optional<NodeId> node_at(const std::filesystem::path& relative) const;
  NodeId parent_of(const std::filesystem::path& relative) const;
  void note_commit();

  RealFileSystem real_;
  std::filesystem::path root_;
  std::filesystem::path database_;
  std::vector<RecordedNode> nodes_;
  std::map<std::filesystem::path, NodeId> live_;
  std::map<std::filesystem::path, NodeId> initial_;
  std::vector<RecordedOp> ops_;
  std::vector<std::string> snapshots_;
  std::size_t flushes_ = 0;
};

// Paths of `tree` that are `path` or lie below it.
std::vector<std::filesystem::path> subtree(const std::map<std::filesystem::path, NodeId>& tree,
                                           const std::filesystem::path& path);

// Moves what is at `from` (and below it) to `to`, replacing what was at `to`.
void move_subtree(std::map<std::filesystem::path, NodeId>& tree, const std::filesystem::path& from,
                  const std::filesystem::path& to);

}  // namespace qelmar::test
