/*
 * Carries out file-system calls for real and logs what took effect below one root as operations on
 * numbered nodes. live_ maps the current relative paths to node ids, while nodes_ only grows, so
 * an id in an old log entry stays valid after its file was renamed or removed. Apart from write,
 * each operation first compares the database file with its last snapshot, which places a commit in
 * the log ahead of the operation that follows it. A commit after the last call is seen only
 * through finish().
 */
#include "core/install/tests/recording_file_system.hpp"

#include <fstream>
#include <sstream>
#include <utility>

namespace qelmar::test {

namespace fs = std::filesystem;

namespace {

// A file that cannot be opened yields an empty string, not an error, so a database that does not
// exist yet counts as empty content.
std::string file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Compares whole components: "a/bc" is not below "a/b", though a plain string prefix would say so.
// A path counts as below itself, and an empty base, the root, matches everything.
bool below(const fs::path& path, const fs::path& base) {
  if (base.empty()) return true;
  auto p = path.begin();
  for (auto b = base.begin(); b != base.end(); ++b, ++p) {
    if (p == path.end() || *p != *b) return false;
  }
  return true;
}

}  // namespace

// The root's own entry, the empty path, is left out, so callers that erase what they get back
// cannot drop node 0 from the tree.
std::vector<fs::path> subtree(const std::map<fs::path, NodeId>& tree, const fs::path& path) {
  std::vector<fs::path> found;
  for (const auto& [known, node] : tree) {
    if (!known.empty() && below(known, path)) found.push_back(known);
  }
  return found;
}

// Swaps the leading `from` components for `to`: moving "a" to "x/b" turns "a/ui/m" into
// "x/b/ui/m". The moved entries are taken out first, then the old content of `to` is erased, and
// only then are they put back; inserting earlier would erase them too.
void move_subtree(std::map<fs::path, NodeId>& tree, const fs::path& from, const fs::path& to) {
  std::vector<std::pair<fs::path, NodeId>> moved;
  for (const auto& path : subtree(tree, from)) {
    fs::path renamed = to;
    auto rest = path.begin();
    for (auto f = from.begin(); f != from.end(); ++f) ++rest;
    for (; rest != path.end(); ++rest) renamed /= *rest;
    moved.emplace_back(renamed, tree.at(path));
    tree.erase(path);
  }
  for (const auto& path : subtree(tree, to)) tree.erase(path);
  for (auto& [path, node] : moved) tree[path] = node;
}

RecordingFileSystem::RecordingFileSystem(const fs::path& root, fs::path database)
    : root_(root.lexically_normal()), database_(std::move(database)) {
  // The root is entered by hand so that it gets id 0, which parent_of falls back on.
  nodes_.push_back({true, content_id(root_), {}});
  live_[fs::path()] = 0;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root_, ec), end; !ec && it != end; it.increment(ec)) {
    const bool folder = it->is_directory();
    const NodeId node = add_node(it->path().lexically_relative(root_), folder);
    if (!folder) nodes_[node].data = file_bytes(it->path());
  }
  initial_ = live_;
  // note_commit compares with the last snapshot, so there must be one before the first call.
  snapshots_.push_back(file_bytes(database_));
}

// Gives nullopt outside the root and an empty path for the root itself. With root "/t", "/t/a/b/"
// becomes "a/b" and "/t/../x" is rejected. The trailing separator has to go because "a/b/" would
// be a different key in live_. Links are not resolved, as the work is purely lexical.
std::optional<fs::path> RecordingFileSystem::relative(const fs::path& path) const {
  const fs::path rel = path.lexically_normal().lexically_relative(root_);
  if (rel.empty() || *rel.begin() == "..") return std::nullopt;
  if (rel == ".") return fs::path();
  return rel.has_filename() ? rel : rel.parent_path();  // no trailing separator
}

// Call this after the entry exists on disk, since its identity is read there. A path already in
// live_ gets a fresh id with empty data, and the former node stays in nodes_.
NodeId RecordingFileSystem::add_node(const fs::path& relative, bool folder) {
  nodes_.push_back({folder, content_id(root_ / relative), {}});
  live_[relative] = nodes_.size() - 1;
  return nodes_.size() - 1;
}

std::optional<NodeId> RecordingFileSystem::node_at(const fs::path& relative) const {
  const auto it = live_.find(relative);
  if (it == live_.end()) return std::nullopt;
  return it->second;
}

NodeId RecordingFileSystem::parent_of(const fs::path& relative) const {
  return node_at(relative.parent_path()).value_or(0);
}

// Several commits between two looks merge into one, as only the current content is compared. The
// first change gets index 1.
void RecordingFileSystem::note_commit() {
  std::string now = file_bytes(database_);
  if (now == snapshots_.back()) return;
  snapshots_.push_back(std::move(now));
  RecordedOp op;
  op.kind = RecordedOp::Kind::Commit;
  op.snapshot = snapshots_.size() - 1;
  ops_.push_back(std::move(op));
}

std::error_code RecordingFileSystem::create_folders(const fs::path& path) {
  note_commit();
  std::vector<fs::path> missing;
  fs::path start = path.lexically_normal();
  if (!start.has_filename()) start = start.parent_path();
  // Missing folders must be collected before the real call, which would make them
  // indistinguishable from older ones. Walking up and inserting at the front puts the outermost
  // first, so each parent has its node before parent_of asks for it.
  for (fs::path p = start; !p.empty() && p != p.root_path(); p = p.parent_path()) {
    std::error_code ec;
    if (fs::exists(fs::symlink_status(p, ec))) break;
    missing.insert(missing.begin(), p);
  }
  const std::error_code ec = real_.create_folders(path);
  for (const auto& made : missing) {
    const auto rel = relative(made);
    // Checks the disk and not the error code, so folders made before a failure partway are logged
    // as well.
    if (!rel || !fs::is_directory(made)) continue;
    RecordedOp op{RecordedOp::Kind::CreateFolder, *rel, {}, 0, 0, {parent_of(*rel)}, 0};
    op.node = add_node(*rel, true);
    ops_.push_back(std::move(op));
  }
  return ec;
}

std::error_code RecordingFileSystem::create_folder(const fs::path& path) {
  note_commit();
  const std::error_code ec = real_.create_folder(path);
  if (const auto rel = relative(path); rel && !ec) {
    RecordedOp op{RecordedOp::Kind::CreateFolder, *rel, {}, 0, 0, {parent_of(*rel)}, 0};
    op.node = add_node(*rel, true);
    ops_.push_back(std::move(op));
  }
  return ec;
}

Result<FileDescriptor> RecordingFileSystem::create_file(const fs::path& path, bool exclusive) {
  note_commit();
  auto file = real_.create_file(path, exclusive);
  if (const auto rel = relative(path); rel && file) {
    RecordedOp op{RecordedOp::Kind::CreateFile, *rel, {}, 0, 0, {parent_of(*rel)}, 0};
    op.node = add_node(*rel, false);
    ops_.push_back(std::move(op));
  }
  return file;
}

Result<void> RecordingFileSystem::write(const FileDescriptor& file, const fs::path& path,
                                        std::string_view bytes) {
  auto written = real_.write(file, path, bytes);
  const auto rel = relative(path);
  const auto node = rel ? node_at(*rel) : std::nullopt;
  if (written && node) {
    // The bytes are kept once, in the node, and each operation stores the size reached: writes of
    // 3 and 4 bytes to a new file record 3 and 7. The content at any such point is thus a prefix
    // of the data, provided that writes append.
    nodes_[*node].data.append(bytes);
    RecordedOp op{RecordedOp::Kind::Write, *rel, {}, *node, nodes_[*node].data.size(), {}, 0};
    ops_.push_back(std::move(op));
  }
  return written;
}

std::error_code RecordingFileSystem::rename(const fs::path& from, const fs::path& to) {
  note_commit();
  const std::error_code ec = real_.rename(from, to);
  const auto a = relative(from);
  const auto b = relative(to);
  if (!ec && a && b) {
    RecordedOp op{RecordedOp::Kind::Rename, *a, *b, 0, 0, {parent_of(*a), parent_of(*b)}, 0};
    move_subtree(live_, *a, *b);
    ops_.push_back(std::move(op));
  }
  return ec;
}

Result<void> RecordingFileSystem::exchange(const fs::path& a, const fs::path& b) {
  note_commit();
  auto swapped = real_.exchange(a, b);
  const auto ra = relative(a);
  const auto rb = relative(b);
  if (swapped && ra && rb) {
    RecordedOp op{RecordedOp::Kind::Exchange, *ra, *rb, 0, 0, {parent_of(*ra), parent_of(*rb)}, 0};
    // move_subtree replaces its destination, so moving one side straight onto the other would lose
    // the latter's entries. The parked name exists only in live_, never on disk.
    const fs::path parked = "\x01exchange";  // a name no real entry has
    move_subtree(live_, *ra, parked);
    move_subtree(live_, *rb, *ra);
    move_subtree(live_, parked, *rb);
    ops_.push_back(std::move(op));
  }
  return swapped;
}

std::error_code RecordingFileSystem::remove(const fs::path& path) {
  note_commit();
  const auto rel = relative(path);
  const bool present = rel && node_at(*rel);
  const std::error_code ec = real_.remove(path);
  if (!ec && present) {
    RecordedOp op{RecordedOp::Kind::Remove, *rel, {}, 0, 0, {parent_of(*rel)}, 0};
    // Every folder in the removed tree loses its entries, so each is listed after the parent.
    // Removing "ext" with "ext/ui" inside lists the parent, "ext" and "ext/ui". subtree returns a
    // copy, which makes erasing in the loop possible.
    for (const auto& inner : subtree(live_, *rel)) {
      const NodeId node = live_.at(inner);
      if (nodes_[node].folder) op.folders.push_back(node);
      live_.erase(inner);
    }
    ops_.push_back(std::move(op));
  }
  return ec;
}

std::error_code RecordingFileSystem::remove_empty_folder(const fs::path& path) {
  note_commit();
  const auto rel = relative(path);
  const bool present = rel && node_at(*rel);
  const std::error_code ec = real_.remove_empty_folder(path);
  if (!ec && present) {
    // The folder was empty, so one erase is enough and only the parent and the folder itself are
    // affected.
    RecordedOp op{RecordedOp::Kind::Remove, *rel, {}, 0, 0, {parent_of(*rel), live_.at(*rel)}, 0};
    live_.erase(*rel);
    ops_.push_back(std::move(op));
  }
  return ec;
}

Result<void> RecordingFileSystem::flush_file(const fs::path& path) {
  note_commit();
  auto flushed = real_.flush_file(path);
  // Counts attempts, including failed ones and those outside the root, so it can exceed the number
  // of Flush operations in the log.
  ++flushes_;
  const auto rel = relative(path);
  const auto node = rel ? node_at(*rel) : std::nullopt;
  if (flushed && node) {
    ops_.push_back({RecordedOp::Kind::Flush, *rel, {}, *node, nodes_[*node].data.size(), {}, 0});
  }
  return flushed;
}

Result<void> RecordingFileSystem::flush_folder(const fs::path& path) {
  note_commit();
  auto flushed = real_.flush_folder(path);
  ++flushes_;
  const auto rel = relative(path);
  const auto node = rel ? node_at(*rel) : std::nullopt;
  if (flushed && node) ops_.push_back({RecordedOp::Kind::Flush, *rel, {}, *node, 0, {}, 0});
  return flushed;
}

}  // namespace qelmar::test
