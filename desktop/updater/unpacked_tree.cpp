/*
 * Keeps an archive's entries in a map from slash-joined path to kind and link target, so paths and
 * links can be judged without touching the disk. add() fills the map and refuses conflicting
 * entries; follow() walks a link target through it for the link checks. Names not yet in the map
 * pass as ordinary ones, so a link judged early may be changed by a later entry;
 * first_escaping_link() judges against the map as it then stands.
 */
#include "desktop/updater/unpacked_tree.hpp"

#include <string_view>

namespace qelmar::desktop::updater {
namespace {

// Links followed while resolving one target before it counts as a loop (the kernel's limit).
constexpr int max_links_followed = 40;

}  // namespace

std::string joined(const EntryPath& path) {
  std::string text;
  for (const auto& part : path) {
    if (!text.empty()) text += '/';
    text += part;
  }
  return text;
}

const UnpackedTree::Node* UnpackedTree::find(const EntryPath& path) const {
  auto it = nodes_.find(joined(path));
  return it == nodes_.end() ? nullptr : &it->second;
}

TextResult<void> UnpackedTree::add(const EntryPath& path, Kind kind,
                                   const std::string& link_target) {
  // For `a/b/c` this looks at `a` and `a/b`; missing parents are recorded as folders.
  EntryPath prefix;
  for (std::size_t i = 0; i + 1 < path.size(); ++i) {
    prefix.push_back(path[i]);
    const Node* parent = find(prefix);
    if (parent == nullptr) {
      nodes_.emplace(joined(prefix), Node{Kind::Folder, {}});
    } else if (parent->kind != Kind::Folder) {
      return text_error("the update archive holds a path inside a link or file: " + joined(path));
    }
  }
  const std::string key = joined(path);
  if (auto it = nodes_.find(key); it != nodes_.end()) {
    // A folder may be listed after its contents have already implied it.
    if (it->second.kind == Kind::Folder && kind == Kind::Folder) return {};
    return text_error("the update archive holds a path twice: " + key);
  }
  nodes_.emplace(key, Node{kind, link_target});
  return {};
}

bool UnpackedTree::follow(EntryPath& at, const std::string& target, int& links_followed) const {
  if (target.empty() || target.front() == '/') return false;
  std::string_view rest = target;
  while (!rest.empty()) {
    const auto slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // The top-level folder itself is the bound.
      if (at.size() <= 1) return false;
      at.pop_back();
      continue;
    }
    at.emplace_back(part);
    const Node* node = find(at);
    if (node != nullptr && node->kind == Kind::Link) {
      // The count is shared by the whole recursion, so links that point at each other end here.
      if (++links_followed > max_links_followed) return false;
      // A link's target is relative to the folder holding it, so its own name is removed first.
      at.pop_back();
      if (!follow(at, node->target, links_followed)) return false;
    }
  }
  return !at.empty();
}

bool UnpackedTree::link_stays_inside(const EntryPath& link, const std::string& target) const {
  if (link.size() < 2) return false;  // a link at the top level is no folder
  // For `Q.app/a/l` with target `../../x` this starts at `Q.app/a`; the first `..` gives `Q.app`,
  // the second is refused.
  EntryPath at(link.begin(), link.end() - 1);
  int links_followed = 0;
  return follow(at, target, links_followed);
}

bool UnpackedTree::is_plain_file(const EntryPath& path) const {
  EntryPath prefix;
  for (std::size_t i = 0; i + 1 < path.size(); ++i) {
    prefix.push_back(path[i]);
    const Node* parent = find(prefix);
    // A file reached through a link does not count.
    if (parent == nullptr || parent->kind != Kind::Folder) return false;
  }
  const Node* node = find(path);
  return node != nullptr && node->kind == Kind::File;
}

std::optional<std::string> UnpackedTree::first_escaping_link() const {
  for (const auto& [key, node] : nodes_) {
    if (node.kind != Kind::Link) continue;
    EntryPath path;
    std::string_view rest = key;
    while (!rest.empty()) {
      const auto slash = rest.find('/');
      path.emplace_back(rest.substr(0, slash));
      rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    }
    if (!link_stays_inside(path, node.target)) return key;
  }
  return std::nullopt;
}

}  // namespace qelmar::desktop::updater
