#pragma once
// The entries of an update archive as they are unpacked, so that every path and link can be
// judged against what is already on disk: no entry inside a link or a file, no path twice, and no
// link whose target, followed through the links of the tree, leaves the top-level folder. Names
// are compared as the volume compares them; a link must moreover lead to the same place when
// names are compared without regard to case, so that it means the same on any volume the bundle
// is later copied to.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/error/error.hpp"

namespace qelmar {

using EntryPath = std::vector<std::string>;  // relative components, none "", "." or ".."

class UnpackedTree {
 public:
  enum class Kind { Folder, File, Link };
  // How the volume that receives the entries compares names.
  enum class NameCase { Sensitive, Insensitive };

  explicit UnpackedTree(NameCase volume = NameCase::Sensitive) : volume_(volume) {}

  // Records an entry (its missing parents as folders, as unpacking creates them). Fails
  // (SecurityViolation) for a path below a file or link, or one already present (unless both are
  // folders).
  Result<void> add(const EntryPath& path, Kind kind, const std::string& link_target = {});

  // True when the link target `target` of a link at `link` stays inside the top-level folder of
  // `link`, every link on the way followed as the tree stands now, and leads to the same place
  // with names compared as the volume does and with case folded (where names that differ only in
  // case are different entries, a path through them is ambiguous and refused).
  bool link_stays_inside(const EntryPath& link, const std::string& target) const;

  // True when `path` is a file reached through folders only.
  bool is_plain_file(const EntryPath& path) const;

  // The first link whose target leaves its top-level folder as the tree stands now (a later
  // entry can give an earlier link's path a new meaning), or nothing.
  std::optional<std::string> first_escaping_link() const;

 private:
  struct Node {
    Kind kind;
    std::string target;
    bool ambiguous = false;  // folded names only: entries that differ in more than case
  };
  std::string key(const EntryPath& path, bool fold) const;
  const Node* find(const EntryPath& path, bool fold = false) const;
  // Follows `target` from folder `at`; false when it leaves the top-level folder.
  bool follow(EntryPath& at, const std::string& target, int& links_followed, bool fold) const;
  // Where the link leads (its path joined), nothing when it leaves the top-level folder.
  std::optional<std::string> resolve(const EntryPath& link, const std::string& target,
                                     bool fold) const;

  NameCase volume_;
  std::map<std::string, Node> nodes_;   // keyed as the volume compares names
  std::map<std::string, Node> folded_;  // keyed by the folded names
};

// Whether the volume holding `folder` tells names apart by case (asked of the volume on macOS;
// taken as yes elsewhere). A volume that cannot be asked counts as insensitive.
UnpackedTree::NameCase volume_name_case(const std::string& folder);

// "a/b/c" for {"a", "b", "c"}.
std::string entry_path_text(const EntryPath& path);

}  // namespace qelmar
