#pragma once
// Checking installed files against an item's manifest (core/state/file_manifest.hpp), in the
// manner of `rpm -V`: size, digest, mode and link target of every recorded path, recorded paths
// that are gone, and paths that appeared inside a folder the item owns. Nothing is changed and
// no symbolic link is followed: links are read, never opened, and a recorded path whose folder
// resolves outside the install roots is reported, not looked into.

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "core/error/error.hpp"
#include "core/state/file_manifest.hpp"

namespace qelmar {

// Why a path could not be compared.
enum class CheckProblem {
  None,
  Unreadable,    // the system refused to show it (detail: its words)
  NotAFile,      // a file was recorded; something else is there now
  NotAFolder,    // a folder was recorded; something else is there now
  OutsideRoots,  // the recorded path, or the folder it is in, lies outside the install roots
};

struct FileChange {
  std::filesystem::path path;
  bool size = false;    // S
  bool digest = false;  // 5
  bool mode = false;    // M
  bool link = false;    // L: a link's target changed, or a link stands where none was, or
                        //    none where one was
  bool missing = false;
  bool extra = false;  // a path in a folder the item owns that the manifest does not list
  CheckProblem problem = CheckProblem::None;
  std::string detail;  // the link's target now, or the system's words for a problem

  // "S5ML" with "." for each test that passed ("S...", ".5.."), "missing", "extra", or "?"
  // for a path that could not be compared.
  std::string flags() const;
  bool operator==(const FileChange&) const = default;
};

struct FileCheckReport {
  std::size_t checked = 0;          // recorded paths looked at
  std::vector<FileChange> changes;  // by path
};

// Compares every entry of `files` with what is on disk. The only failure is a broken
// file-system call that is not about one path (none in practice): every problem of a path is a
// change of its own.
FileCheckReport check_files(const FileManifest& files,
                            const std::vector<std::filesystem::path>& roots);

// Only the paths inside the manifest's folders that it does not list, found without reading
// any file (what an uninstall or an upgrade must not take away with the item's folder).
// Folders that are links now or lie outside the roots are not looked into.
std::vector<std::filesystem::path> added_files(const FileManifest& files,
                                               const std::vector<std::filesystem::path>& roots);

// Finder's folder metadata (".DS_Store") appears in any folder the user opens: it is never an
// added file.
bool is_folder_metadata(const std::filesystem::path& name);

}  // namespace qelmar
