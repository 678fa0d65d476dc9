/*
 * Finds an item's backups by reading folders and matching file names, then adds those its record
 * lists. find_item_backups first collects name patterns per folder, so that each folder is read
 * once, and stamp_after both tests a name and extracts its stamp. Results are unique by path and
 * sorted by newest_first, which merge_item_backups applies again after joining two lists.
 */
#include "core/install/backup_files.hpp"

#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "core/install/fs_steps.hpp"
#include "core/install/launcher_source.hpp"
#include "core/model/identifier.hpp"

namespace qelmar {

namespace fs = std::filesystem;

namespace {

// The order of an item's backups: by stamp, newest first, then by path.
bool newest_first(const BackupFile& a, const BackupFile& b) {
  // The path breaks ties, so files of one operation, which share a stamp, come out in the same
  // order whatever order the folder listing gave.
  return a.stamp != b.stamp ? a.stamp > b.stamp : a.path < b.path;
}

// The stamp of `name` when it is `prefix` + stamp, or `prefix` + stamp + "-" + index when
// `indexed`.
std::optional<Stamp> stamp_after(std::string_view name, std::string_view prefix, bool indexed) {
  if (!name.starts_with(prefix)) return std::nullopt;
  std::string_view rest = name.substr(prefix.size());
  if (indexed) {
    const auto dash = rest.find('-');
    // For a rest of "12-3" the part after the first dash must parse too, though only "12" is
    // returned as the stamp.
    if (dash == std::string_view::npos || !parse_stamp(rest.substr(dash + 1))) return std::nullopt;
    rest = rest.substr(0, dash);
  }
  return parse_stamp(rest);
}

struct NamePattern {
  std::string prefix;
  bool indexed = false;
};

}  // namespace

std::vector<BackupFile> find_item_backups(const InstalledRecord& record) {
  std::vector<fs::path> paths = record.installed_paths;
  for (const auto& entry : record.backup_entries) paths.push_back(entry.original_path);

  // Folder -> the name patterns looked for in it.
  std::vector<std::pair<fs::path, std::vector<NamePattern>>> folders;
  // The returned reference points into `folders` and may dangle once another call adds a folder,
  // so use it before calling again.
  auto patterns_of = [&](const fs::path& folder) -> std::vector<NamePattern>& {
    for (auto& [known, patterns] : folders) {
      if (known == folder) return patterns;
    }
    folders.push_back({folder,
                       {{work_name("rbz-backup", record.item_id) + "-", true},
                        {work_name("legacy-backup", record.item_id) + "-", false}}});
    return folders.back().second;
  };
  for (const auto& path : paths) {
    auto& patterns = patterns_of(path.parent_path());
    const std::string name = path.filename().native();
    patterns.push_back({"." + name + ".backup-", false});
    if (name == kLauncherFileName) {
      // The 3ds Max launcher's own backups are named after its stem.
      const std::string stem(kLauncherStem);
      patterns.push_back({"." + stem + ".backup-", false});
      patterns.push_back({"." + stem + ".legacy-backup-", false});
    }
  }

  std::vector<BackupFile> found;
  auto add = [&](const fs::path& path, Stamp stamp) {
    for (const auto& known : found) {
      if (known.path == path) return;
    }
    found.push_back({path, stamp});
  };
  for (const auto& [folder, patterns] : folders) {
    std::error_code ec;
    // The error-code overloads keep a missing or unreadable folder from throwing; it ends the scan
    // of that folder only.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().native();
      for (const auto& pattern : patterns) {
        if (auto stamp = stamp_after(name, pattern.prefix, pattern.indexed)) {
          add(it->path(), *stamp);
          break;
        }
      }
    }
  }
  // Must follow the scan: add() ignores a path it already has, so a backup recognised by name
  // keeps its real stamp and only the others get the maximum. Listed backups no longer on disk are
  // skipped.
  for (const auto& entry : record.backup_entries) {
    if (path_exists(entry.backup_path)) add(entry.backup_path, std::numeric_limits<Stamp>::max());
  }
  std::sort(found.begin(), found.end(), newest_first);
  return found;
}

void merge_item_backups(std::vector<BackupFile>& backups, std::vector<BackupFile> more) {
  for (auto& backup : more) {
    // Looks in the growing list, so repeats within `more` are dropped as well; for a known path
    // the stamp already in `backups` stays.
    const bool known = std::any_of(backups.begin(), backups.end(),
                                   [&](const BackupFile& b) { return b.path == backup.path; });
    if (!known) backups.push_back(std::move(backup));
  }
  std::sort(backups.begin(), backups.end(), newest_first);
}

}  // namespace qelmar
