/*
 * Works out where user-added files are kept and moves them there, or plans the moves.
 * plan_keeping_added touches nothing and returns moves for the plan executor, while
 * keep_added_files_from_backups renames the files at once through keep(). Both take their
 * destinations from keeping_folder, so the layout is the same. In keep(), the list of kept files
 * is the result and also the undo log that put_back_kept_files works from.
 */
#include "core/install/keep_added.hpp"

#include <algorithm>

#include "core/install/activation.hpp"
#include "core/install/fs_steps.hpp"
#include "core/system/file_system_ops.hpp"

namespace qelmar {

namespace fs = std::filesystem;

namespace {

fs::path keeping_folder(const fs::path& installed, Stamp stamp) {
  // With stamp text S, /p/Foo gives /p/Foo.kept-S. put_back_kept_files finds this folder again by
  // the ".kept-" in its name, so the two must change together.
  return installed.parent_path() / (installed.filename().string() + ".kept-" + stamp_text(stamp));
}

// An installed path and where its content is now.
struct Holder {
  fs::path original;
  fs::path now;
};

Result<std::vector<KeptFile>> keep(const std::vector<fs::path>& added,
                                   const std::vector<Holder>& holders, Stamp stamp) {
  std::vector<KeptFile> kept;
  std::vector<fs::path> folders;
  for (const auto& added_path : added) {
    const auto holder = std::find_if(holders.begin(), holders.end(), [&](const Holder& h) {
      return lies_inside(added_path, h.original);
    });
    if (holder == holders.end()) continue;
    const fs::path relative = added_path.lexically_relative(holder->original);
    // The file is looked up where the content is now, but its keeping folder is named after the
    // original path. With /p/Foo now at /p/old, the added file /p/Foo/a/b.txt is taken from
    // /p/old/a/b.txt to /p/Foo.kept-S/a/b.txt.
    const fs::path path = holder->now / relative;
    if (!path_exists(path)) continue;
    const fs::path to = keeping_folder(holder->original, stamp) / relative;
    if (const auto ec = file_system().create_folders(to.parent_path())) {
      put_back_kept_files(kept);
      return fail(map_io_error(ec, to.parent_path()));
    }
    if (const auto ec = rename_path(path, to)) {
      put_back_kept_files(kept);
      return fail(map_io_error(ec, path.parent_path()));
    }
    // Recorded only after the rename succeeded, so an undo handles just the files that moved.
    // `from` is the place in the backup, not the path the user chose, and an undo returns the file
    // to that backup.
    kept.push_back({path, to});
    // A rename changes the folders at both ends, and the folder beside the installed path may have
    // gained the keeping folder as a new entry.
    add_folder(folders, path.parent_path());
    add_folder(folders, to.parent_path());
    add_folder(folders, keeping_folder(holder->original, stamp).parent_path());
  }
  // A failed flush counts as a failed move: the files are put back, and the caller gets no list of
  // kept files.
  if (auto flushed = flush_folders(folders); !flushed) {
    put_back_kept_files(kept);
    return fail(std::move(flushed.error()));
  }
  return kept;
}

}  // namespace

KeepingPlan plan_keeping_added(const std::vector<fs::path>& added,
                               const std::vector<fs::path>& installed_paths, Stamp stamp) {
  KeepingPlan plan;
  for (const auto& added_path : added) {
    const auto holder =
        std::find_if(installed_paths.begin(), installed_paths.end(),
                     [&](const fs::path& installed) { return lies_inside(added_path, installed); });
    // Existence is judged when the plan is made; a path that is already gone gets neither a move
    // nor an entry in `kept`.
    if (holder == installed_paths.end() || !path_exists(added_path)) continue;
    const fs::path to = keeping_folder(*holder, stamp) / added_path.lexically_relative(*holder);
    plan.moves.push_back({.target = added_path,
                          .backup = to,
                          .receives_content = false,
                          .content = std::nullopt,
                          .foreign = false});
    plan.kept.push_back({added_path, to});
  }
  return plan;
}

Result<std::vector<KeptFile>> keep_added_files_from_backups(const std::vector<fs::path>& added,
                                                            const std::vector<BackupEntry>& backups,
                                                            Stamp stamp) {
  std::vector<Holder> holders;
  for (const auto& entry : backups) {
    if (!entry.foreign) holders.push_back({entry.original_path, entry.backup_path});
  }
  return keep(added, holders, stamp);
}

void put_back_kept_files(const std::vector<KeptFile>& kept) {
  std::vector<fs::path> folders;
  for (auto it = kept.rbegin(); it != kept.rend(); ++it) {  // NOLINT(modernize-loop-convert)
    if (!path_exists(it->from)) (void)rename_path(it->to, it->from);
    // The folders made inside the keeping folder, and it, go once they are empty.
    for (fs::path folder = it->to.parent_path(); !folder.empty(); folder = folder.parent_path()) {
      (void)file_system().remove_empty_folder(folder);
      if (folder.filename().string().find(".kept-") != std::string::npos) {
        add_folder(folders, folder.parent_path());
        break;
      }
    }
    add_folder(folders, it->from.parent_path());
  }
  flush_folders_quietly(folders);
}

}  // namespace qelmar
