#pragma once
// Putting things straight after work that was cut short (a killed or crashed process): run at
// the start of every command path, before anything else touches the state.

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "core/error/error.hpp"

namespace qelmar {

struct RecoveryPaths {
  std::filesystem::path state_path;     // the state database
  std::filesystem::path downloads_dir;  // where the task locks live
  // The folders the product installs into: they may hold staging and removal folders, and
  // nothing outside them is touched.
  std::vector<std::filesystem::path> work_roots;
};

struct RecoveryReport {
  std::size_t activations_rolled_back = 0;
  std::size_t removals_undone = 0;  // removal folders whose content went back
  std::size_t folders_removed = 0;  // staging and finished removal folders deleted
  std::size_t tasks_ended = 0;      // task rows ended as failed
  std::size_t restores_finished = 0;
  // Journal rows set aside, not acted upon (see set_aside.hpp), one line each: the table, the
  // row and why.
  std::vector<std::string> set_aside;
};

// Under the database's write lock, for every task whose lock nobody holds:
// - each unfinished activation in the journal is rolled back to the former content (its
//   installed record, if any, was never replaced) and its journal entry removed;
// - each interrupted restore whose item's record is still the one it started from is carried
//   out to its end and its record written;
// - a journal row that does not read, that names a path outside `work_roots`, a staging folder
//   that is not its item's or a target that another item's record lists, or a restore whose
//   item's record has changed since it began, is set aside and reported, and nothing of it is
//   acted upon;
// - a removal folder of an item whose record still exists (an uninstall that never committed)
//   has its content put back; one whose record is gone is deleted; those of an item whose lock
//   is held (an uninstall between its moves and its commit) are left alone;
// - staging folders are deleted, and so are the folders of a storage clean-up cut after its
//   moves: at the top of a work root, in the downloads folder, or beside a recorded item's paths
//   and backups (installed or uninstalled) strictly inside a work root;
// - task rows still "queued", "downloading", "installing" or "waiting_for_installer" become
//   "failed" with `interrupted_text` as their error.
// Live tasks (their lock held, here or in another process) are left alone.
Result<RecoveryReport> recover_interrupted_work(const RecoveryPaths& paths,
                                                const std::string& interrupted_text);

}  // namespace qelmar
