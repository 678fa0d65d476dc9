/*
 * Keeps an in-memory picture of the entries unpacked so far and resolves links in it without
 * touching the disk. Entries pass through add, which stores them in two maps, one keyed as the
 * target volume compares names and one keyed by folded names. Link checks walk a target through
 * both maps and demand the same destination. Since a later entry can change where an earlier link
 * leads, links are judged once before they are added and again over the finished tree.
 */
#include "core/update/unpacked_tree.hpp"

#include <unistd.h>

#include <string_view>

#include "core/update/utf8_names.hpp"

namespace qelmar {
namespace {

// Links followed while resolving one target before it counts as a loop (the kernel's limit).
constexpr int max_links_followed = 40;

tl::unexpected<CoreError> refuse_entry(std::string detail) {
  return fail(CoreError::security_violation(std::move(detail)));
}

// The inverse of entry_path_text, used to turn map keys back into paths.
EntryPath split(std::string_view text) {
  EntryPath path;
  while (!text.empty()) {
    const auto slash = text.find('/');
    path.emplace_back(text.substr(0, slash));
    text = slash == std::string_view::npos ? std::string_view() : text.substr(slash + 1);
  }
  return path;
}

}  // namespace

std::string entry_path_text(const EntryPath& path) {
  std::string text;
  for (const auto& part : path) {
    if (!text.empty()) text += '/';
    text += part;
  }
  return text;
}

UnpackedTree::NameCase volume_name_case(const std::string& folder) {
#if defined(_PC_CASE_SENSITIVE)
  // An error gives -1 and so lands on the insensitive side, which is the stricter one: more names
  // collide there and are refused.
  return ::pathconf(folder.c_str(), _PC_CASE_SENSITIVE) > 0 ? UnpackedTree::NameCase::Sensitive
                                                            : UnpackedTree::NameCase::Insensitive;
#else
  (void)folder;
  return UnpackedTree::NameCase::Sensitive;
#endif
}

// On an insensitive volume both maps end up with the same folded keys.
std::string UnpackedTree::key(const EntryPath& path, bool fold) const {
  std::string text = entry_path_text(path);
  return fold || volume_ == NameCase::Insensitive ? fold_name(text) : text;
}

const UnpackedTree::Node* UnpackedTree::find(const EntryPath& path, bool fold) const {
  const auto& nodes = fold ? folded_ : nodes_;
  auto it = nodes.find(key(path, fold));
  return it == nodes.end() ? nullptr : &it->second;
}

Result<void> UnpackedTree::add(const EntryPath& path, Kind kind, const std::string& link_target) {
  // Both indexes take the entry and its missing parents; under folded names, entries that the
  // volume keeps apart but that differ in more than case make their name ambiguous.
  auto record = [this](const EntryPath& at, const Node& node) {
    auto [it, added] = folded_.emplace(key(at, true), node);
    // Folders that differ only in case merge, and so do entries of the same kind and target. A
    // link "Lib" to x beside a link "lib" to y is ambiguous, because a folded lookup could mean
    // either. The first node stays in the map and the mark is never cleared.
    if (!added && !(it->second.kind == Kind::Folder && node.kind == Kind::Folder) &&
        (it->second.kind != node.kind || it->second.target != node.target)) {
      it->second.ambiguous = true;
    }
  };
  EntryPath prefix;
  // For a/b/c this looks at a and then a/b; the last component is handled after the loop.
  for (std::size_t i = 0; i + 1 < path.size(); ++i) {
    prefix.push_back(path[i]);
    const Node* parent = find(prefix);
    if (parent == nullptr) {
      nodes_.emplace(key(prefix, false), Node{Kind::Folder, {}});
      record(prefix, Node{Kind::Folder, {}});
    } else if (parent->kind != Kind::Folder) {
      return refuse_entry("the update archive holds a path inside a link or file: " +
                          entry_path_text(path));
    }
  }
  const std::string own = key(path, false);
  // Repeated folders are harmless and common in archives. Anything else at a taken name is
  // refused, which on an insensitive volume includes a file "A" after a file "a".
  if (auto it = nodes_.find(own); it != nodes_.end()) {
    if (it->second.kind == Kind::Folder && kind == Kind::Folder) return {};
    return refuse_entry("the update archive holds a path twice: " + entry_path_text(path));
  }
  nodes_.emplace(own, Node{kind, link_target});
  record(path, Node{kind, link_target});
  return {};
}

// Moves at along the target one component at a time and calls itself for links on the way. After a
// false result, at is left partway and must not be used.
bool UnpackedTree::follow(EntryPath& at, const std::string& target, int& links_followed,
                          bool fold) const {
  if (target.empty() || target.front() == '/') return false;
  std::string_view rest = target;
  while (!rest.empty()) {
    const auto slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    // For a link app/a/l with target "../../x", at starts as app/a, the first ".." gives app, and
    // the second is refused.
    if (part == "..") {
      // The top-level folder itself is the bound.
      if (at.size() <= 1) return false;
      at.pop_back();
      continue;
    }
    at.emplace_back(part);
    // A component that is not recorded is accepted as a plain name, so a target may name an entry
    // that comes later in the archive.
    const Node* node = find(at, fold);
    if (node != nullptr && node->ambiguous) return false;
    if (node != nullptr && node->kind == Kind::Link) {
      // The count is shared by all nested calls, so it limits the total and not just the depth.
      // Two links that point at each other end here on the 41st step instead of recursing forever.
      if (++links_followed > max_links_followed) return false;
      // A relative target starts in the folder that holds the link, so the link's own name is
      // dropped first.
      at.pop_back();
      if (!follow(at, node->target, links_followed, fold)) return false;
    }
  }
  return !at.empty();
}

std::optional<std::string> UnpackedTree::resolve(const EntryPath& link, const std::string& target,
                                                 bool fold) const {
  if (link.size() < 2) return std::nullopt;  // a link at the top level is no folder
  EntryPath at(link.begin(), link.end() - 1);
  int links_followed = 0;
  if (!follow(at, target, links_followed, fold)) return std::nullopt;
  return entry_path_text(at);
}

bool UnpackedTree::link_stays_inside(const EntryPath& link, const std::string& target) const {
  const auto as_volume = resolve(link, target, false);
  const auto folded = resolve(link, target, true);
  // Take a sensitive volume with a link app/Dir to "x" and a new link to "dir/f" in app. By exact
  // names it leads to app/dir/f, by folded names through Dir to app/x/f, so it is refused.
  return as_volume && folded && fold_name(*as_volume) == fold_name(*folded);
}

// A parent that is a link fails the test even when it leads to a folder, which keeps hard link
// targets from being reached through links.
bool UnpackedTree::is_plain_file(const EntryPath& path) const {
  EntryPath prefix;
  for (std::size_t i = 0; i + 1 < path.size(); ++i) {
    prefix.push_back(path[i]);
    const Node* parent = find(prefix);
    if (parent == nullptr || parent->kind != Kind::Folder) return false;
  }
  const Node* node = find(path);
  return node != nullptr && node->kind == Kind::File;
}

std::optional<std::string> UnpackedTree::first_escaping_link() const {
  // Suppose app/sub/l points to "d/../../x", which gives app/x while d is unknown. Once app/sub/d
  // is added as a link to "..", d leads to app and the next ".." leaves it, so l is reported. The
  // order is that of the map keys, not of the archive, and on an insensitive volume the name
  // returned is the folded one.
  for (const auto& [name, node] : nodes_) {
    if (node.kind != Kind::Link) continue;
    if (!link_stays_inside(split(name), node.target)) return name;
  }
  return std::nullopt;
}

}  // namespace qelmar
