/*
 * Compares a manifest with the disk and collects the differences. `Checker` walks the recorded
 * entries, asks `RootCheck` whether each lies inside the install roots, and only then looks at the
 * path itself. Files are compared by size and mode, then by digest; links by target; folders by
 * mode and by unrecorded children. A second mode of the same walk visits only folders and keeps
 * only the unrecorded paths.
 */
#include "core/install/verify_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <system_error>

#include "core/download/sha256.hpp"
#include "core/install/activation.hpp"
#include "core/system/file_descriptor.hpp"

namespace qelmar {

namespace fs = std::filesystem;

// The words and "?" win over the letters, because the single tests say nothing for such a path. A
// file with another size and digest gives "S5..".
std::string FileChange::flags() const {
  if (missing) return "missing";
  if (extra) return "extra";
  if (problem != CheckProblem::None) return "?";
  std::string text = "....";
  if (size) text[0] = 'S';
  if (digest) text[1] = '5';
  if (mode) text[2] = 'M';
  if (link) text[3] = 'L';
  return text;
}

bool is_folder_metadata(const fs::path& name) { return name == ".DS_Store"; }

namespace {

// One buffer of this size is reused for every file that is read.
constexpr std::size_t kReadBlock = 256 * 1024;

// Which recorded paths lie inside the install roots: each folder is resolved once.
class RootCheck {
 public:
  // A root that cannot be resolved is dropped, so no path counts as inside it. If no root is left,
  // every path is outside.
  explicit RootCheck(const std::vector<fs::path>& roots) {
    for (const auto& root : roots) {
      std::error_code ec;
      const fs::path resolved = fs::weakly_canonical(root, ec);
      if (!ec && resolved.is_absolute()) roots_.push_back(resolved);
    }
  }

  // Resolves the parent folder but not the last part, so a link is judged by where it stands and
  // not by where it points. The result for each parent, including a failure, is cached in
  // `folders_`.
  bool inside(const fs::path& path) {
    const fs::path name = path.filename();
    // A last part of "." or ".." would name a folder other than a child of the resolved parent.
    if (!path.is_absolute() || name.empty() || name == "." || name == "..") return false;
    const fs::path parent = path.parent_path();
    auto known = folders_.find(parent);
    if (known == folders_.end()) {
      std::error_code ec;
      fs::path resolved = fs::weakly_canonical(parent, ec);
      known =
          folders_.emplace(parent, ec ? std::optional<fs::path>() : std::optional(resolved)).first;
    }
    if (!known->second) return false;
    const fs::path resolved = *known->second / name;
    bool in = false;
    for (const auto& root : roots_) in = in || lies_inside(resolved, root);
    // A root is not inside itself, even when it lies in another one: with roots /a and /a/b, the
    // path /a/b is refused.
    for (const auto& root : roots_) in = in && resolved != root;
    return in;
  }

 private:
  std::vector<fs::path> roots_;
  std::map<fs::path, std::optional<fs::path>> folders_;
};

// A recorded relative path: not empty, not absolute, no "." or ".." parts.
bool plain_relative(const fs::path& path) {
  if (path.empty() || path.is_absolute() || path.has_root_name()) return false;
  return std::none_of(path.begin(), path.end(),
                      [](const fs::path& part) { return part == ".." || part == "."; });
}

std::string system_text(int code) {
  return std::error_code(code, std::generic_category()).message();
}

// The digest of a regular file opened without following a link; the system's error otherwise.
Result<std::string> digest_of(const fs::path& path, std::vector<char>& buffer) {
  // The path may have changed since `lstat`. A link in the last part now makes the open fail, and
  // the non-blocking flag keeps a FIFO from hanging it. `fstat` then tests what was really opened.
  auto fd = FileDescriptor::open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
  QELMAR_CHECK(fd);
  struct stat info {};
  if (::fstat(fd->get(), &info) != 0 || !S_ISREG(info.st_mode))
    return fail(CoreError::io(std::make_error_code(std::errc::invalid_argument)));
  auto digest = Sha256::create();
  QELMAR_CHECK(digest);
  for (;;) {
    auto count = fd->read(buffer.data(), buffer.size());
    QELMAR_CHECK(count);
    if (*count == 0) break;
    QELMAR_CHECK(digest->update({buffer.data(), *count}));
  }
  return digest->finish_hex();
}

std::string error_words(const CoreError& error) {
  if (auto code = error.code(); code) return code.message();
  return error.detail();
}

// One checker serves one run: `run` moves the report out. It keeps a reference to the manifest,
// which must therefore outlive it.
class Checker {
 public:
  Checker(const FileManifest& files, const std::vector<fs::path>& roots, bool added_only)
      : files_(files), roots_(roots), added_only_(added_only) {
    // The mode for added paths returns before any file is read, so it needs no buffer.
    if (!added_only_) buffer_.resize(kReadBlock);
    // Stored in normal form, because `look_for_extras` searches with normalised paths.
    for (const auto& entry : files_) recorded_.insert(entry.full_path().lexically_normal());
  }

  FileCheckReport run() {
    for (const auto& entry : files_) check(entry);
    // Extras are found while their folder is checked, so the changes do not arrive in path order.
    std::sort(report_.changes.begin(), report_.changes.end(),
              [](const FileChange& a, const FileChange& b) { return a.path < b.path; });
    return std::move(report_);
  }

 private:
  // The one gate into the report. Entries without any difference are dropped here, so `check` can
  // pass on its result without testing it.
  void add(FileChange change) {
    if (added_only_ && !change.extra) return;
    if (change.size || change.digest || change.mode || change.link || change.missing ||
        change.extra || change.problem != CheckProblem::None)
      report_.changes.push_back(std::move(change));
  }

  void check(const ManifestEntry& entry) {
    // Counted before the early return, so entries skipped in the mode for added paths are
    // included.
    ++report_.checked;
    if (added_only_ && entry.type != ManifestEntryType::Folder) return;
    FileChange change;
    change.path = entry.full_path();
    // The recorded path is tested before it is normalised: "a/../b" would become "b" and hide its
    // "..". No system call looks at the path itself until both tests pass.
    if (!plain_relative(entry.path) || !roots_.inside(change.path.lexically_normal())) {
      change.problem = CheckProblem::OutsideRoots;
      add(std::move(change));
      return;
    }
    struct stat info {};
    if (::lstat(change.path.c_str(), &info) != 0) {
      // Saved at once, since later calls may overwrite `errno`.
      const int code = errno;
      // ENOTDIR means that a parent is no longer a folder, so the recorded path is gone as well.
      if (code == ENOENT || code == ENOTDIR) {
        change.missing = true;
      } else {
        change.problem = CheckProblem::Unreadable;
        change.detail = system_text(code);
      }
      add(std::move(change));
      return;
    }
    const bool is_link = S_ISLNK(info.st_mode);
    if (is_link) {
      std::error_code ec;
      change.detail = fs::read_symlink(change.path, ec).string();
    }
    switch (entry.type) {
      case ManifestEntryType::Link:
        change.link = !is_link || fs::path(change.detail) != entry.link_target;
        if (!is_link) change.detail.clear();
        break;
      case ManifestEntryType::File:
        if (is_link) {
          // A link in place of a file is reported as such; its target is never read, even if the
          // content would match.
          change.link = true;
        } else if (!S_ISREG(info.st_mode)) {
          change.problem = CheckProblem::NotAFile;
        } else {
          check_file(entry, info, change);
        }
        break;
      case ManifestEntryType::Folder:
        if (is_link) {
          change.link = true;
        } else if (!S_ISDIR(info.st_mode)) {
          change.problem = CheckProblem::NotAFolder;
        } else {
          // The mask drops the file type and keeps the permission, set-id and sticky bits: 040755
          // becomes 0755.
          change.mode = (info.st_mode & 07777) != entry.mode;
          look_for_extras(change.path);
        }
        break;
    }
    add(std::move(change));
  }

  void check_file(const ManifestEntry& entry, const struct stat& info, FileChange& change) {
    change.mode = (info.st_mode & 07777) != entry.mode;
    if (static_cast<std::uint64_t>(info.st_size) != entry.size) {
      // Another length is other content: no need to read it.
      change.size = true;
      change.digest = true;
      return;
    }
    auto digest = digest_of(change.path, buffer_);
    if (!digest) {
      change.problem = CheckProblem::Unreadable;
      change.detail = error_words(digest.error());
      // The path could not be fully compared, so the mode result found above is withdrawn and only
      // the problem remains.
      change.mode = false;
      return;
    }
    change.digest = !same_digest(*digest, entry.sha256);
  }

  // Looks at direct children only. An unrecorded subfolder gives one change, not one for each file
  // in it; recorded subfolders have their own entries and get their own call.
  void look_for_extras(const fs::path& folder) {
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      const fs::path& path = it->path();
      if (is_folder_metadata(path.filename())) continue;
      if (recorded_.count(path.lexically_normal()) != 0) continue;
      FileChange change;
      change.path = path;
      change.extra = true;
      add(std::move(change));
    }
    // An error ends the loop early, so it is checked afterwards and reported for the folder
    // itself.
    if (ec) {
      FileChange change;
      change.path = folder;
      change.problem = CheckProblem::Unreadable;
      change.detail = ec.message();
      add(std::move(change));
    }
  }

  const FileManifest& files_;
  RootCheck roots_;
  bool added_only_ = false;
  std::set<fs::path> recorded_;
  std::vector<char> buffer_;
  FileCheckReport report_;
};

}  // namespace

FileCheckReport check_files(const FileManifest& files, const std::vector<fs::path>& roots) {
  return Checker(files, roots, false).run();
}

std::vector<fs::path> added_files(const FileManifest& files, const std::vector<fs::path>& roots) {
  std::vector<fs::path> added;
  for (auto& change : Checker(files, roots, true).run().changes) added.push_back(change.path);
  return added;
}

}  // namespace qelmar
