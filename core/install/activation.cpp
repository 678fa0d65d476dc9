/*
 * Turns an activation plan into JSON text and back, and undoes such a plan on disk. The undo rests
 * on identities: content_id reads one from a path and holds_content compares it, so new content is
 * told from former content by what it is rather than where it lies. roll_back_activation uses them
 * to take new content away, restores the backups, removes the folders backup_folders names and
 * flushes those of plan_folders. Both folder functions work on path text alone, so they answer the
 * same before, during and after the moves.
 */
#include "core/install/activation.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#if !defined(__APPLE__)
#include <sys/sysmacros.h>
#endif

#include <nlohmann/json.hpp>

#include "core/install/fs_steps.hpp"
#include "core/model/strict_json.hpp"
#include "core/model/unicode.hpp"
#include "core/system/file_system_ops.hpp"

namespace qelmar {

namespace fs = std::filesystem;

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Checked here because the JSON library's dump() throws on invalid UTF-8 by default; this way the
// caller gets an error result instead.
Result<std::string> strict_text(const fs::path& path) {
  if (!unicode::is_valid_utf8(path.native()))
    return fail(CoreError::json("path contains invalid UTF-8 characters"));
  return path.native();
}

CoreError malformed(std::string_view what) {
  return CoreError::json("activation plan: " + std::string(what));
}

Result<fs::path> path_at(const json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return fail(malformed(std::string("bad ") + key));
  return fs::path(it->get<std::string>());
}

}  // namespace

std::optional<ContentId> content_id(const fs::path& path) {
#if defined(__APPLE__)
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
  return ContentId{
      static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
      std::int64_t{info.st_birthtimespec.tv_sec} * 1'000'000'000 + info.st_birthtimespec.tv_nsec};
#else
  struct statx info {};
  if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_INO | STATX_BTIME, &info) != 0)
    return std::nullopt;
  ContentId id{::makedev(info.stx_dev_major, info.stx_dev_minor), info.stx_ino};
  // The mask says which fields the file system really filled in. Without this test an unreported
  // birth time would be stored as a real 0 and make equal content look different. A time of 5 s
  // and 7 ns becomes 5000000007.
  if ((info.stx_mask & STATX_BTIME) != 0) {
    id.birth_ns = std::int64_t{info.stx_btime.tv_sec} * 1'000'000'000 + info.stx_btime.tv_nsec;
  }
  return id;
#endif
}

bool holds_content(const fs::path& path, const std::optional<ContentId>& id) {
  // The test of `id` matters: content_id gives nothing for an absent path, and two empty optionals
  // compare equal, so an unknown identity would otherwise be "found" at every missing path.
  return id && content_id(path) == id;
}

ordered_json content_id_to_json(const ContentId& id) {
  ordered_json out{{"device", id.device}, {"inode", id.inode}};
  if (id.birth_ns) out["birth_ns"] = *id.birth_ns;
  return out;
}

std::optional<ContentId> content_id_from_json(const json& value) {
  // The pair form [5, 9] gives device 5 and inode 9 with no birth time. Negative or fractional
  // numbers are refused, as is an array of another length.
  if (value.is_array()) {
    if (value.size() != 2 || !value[0].is_number_unsigned() || !value[1].is_number_unsigned())
      return std::nullopt;
    return ContentId{value[0].get<std::uint64_t>(), value[1].get<std::uint64_t>()};
  }
  if (!value.is_object()) return std::nullopt;
  const auto device = value.find("device");
  const auto inode = value.find("inode");
  if (device == value.end() || inode == value.end() || !device->is_number_unsigned() ||
      !inode->is_number_unsigned())
    return std::nullopt;
  ContentId id{device->get<std::uint64_t>(), inode->get<std::uint64_t>()};
  const auto birth = value.find("birth_ns");
  if (birth != value.end()) {
    // Signed integers are accepted here, unlike for device and inode, since a birth time before
    // 1970 is negative.
    if (!birth->is_number_integer()) return std::nullopt;
    id.birth_ns = birth->get<std::int64_t>();
  }
  return id;
}

Result<std::string> plan_to_json(const ActivationPlan& plan) {
  ordered_json out = ordered_json::object();
  QELMAR_LET(staging, strict_text(plan.staging_dir));
  out["staging_dir"] = staging;
  ordered_json moves = ordered_json::array();
  for (const auto& move : plan.moves) {
    ordered_json m = ordered_json::object();
    QELMAR_LET(target, strict_text(move.target));
    m["target"] = target;
    if (move.backup) {
      QELMAR_LET(backup, strict_text(*move.backup));
      m["backup"] = backup;
    } else {
      m["backup"] = nullptr;
    }
    m["receives_content"] = move.receives_content;
    // An unknown identity is written as null, while `source` and `former` are left out when unset;
    // plan_from_json reads a null and a missing key alike for all of these.
    m["content"] = move.content ? content_id_to_json(*move.content) : ordered_json(nullptr);
    m["foreign"] = move.foreign;
    // Written only when set, so that the plans of the other routes read as they always did.
    if (move.source) {
      auto source = strict_text(*move.source);
      if (!source) return fail(std::move(source).error());
      m["source"] = *source;
    }
    if (move.former) m["former"] = content_id_to_json(*move.former);
    moves.push_back(std::move(m));
  }
  out["moves"] = std::move(moves);
  return out.dump();
}

Result<ActivationPlan> plan_from_json(std::string_view text) {
  QELMAR_LET(parsed, parse_strict_json(text));
  const json& value = parsed;
  if (!value.is_object()) return fail(malformed("not an object"));
  ActivationPlan plan;
  QELMAR_TRY(plan.staging_dir, path_at(value, "staging_dir"));
  const auto moves = value.find("moves");
  if (moves == value.end() || !moves->is_array()) return fail(malformed("bad moves"));
  for (const json& m : *moves) {
    if (!m.is_object()) return fail(malformed("bad move"));
    PlannedMove move;
    QELMAR_TRY(move.target, path_at(m, "target"));
    if (const auto b = m.find("backup"); b != m.end() && !b->is_null()) {
      QELMAR_TRY(move.backup, path_at(m, "backup"));
    }
    const auto receives = m.find("receives_content");
    const auto foreign = m.find("foreign");
    if (receives == m.end() || !receives->is_boolean() || foreign == m.end() ||
        !foreign->is_boolean())
      return fail(malformed("bad flags"));
    move.receives_content = receives->get<bool>();
    move.foreign = foreign->get<bool>();
    if (const auto c = m.find("content"); c != m.end() && !c->is_null()) {
      // Only the object form counts in a plan, so the pair form fails here. A damaged identity
      // fails the whole plan rather than being dropped, because a move without one makes the undo
      // judge by the backup name instead.
      move.content = c->is_object() ? content_id_from_json(*c) : std::nullopt;
      if (!move.content) return fail(malformed("bad content"));
    }
    if (const auto s = m.find("source"); s != m.end() && !s->is_null()) {
      auto source = path_at(m, "source");
      if (!source) return fail(std::move(source).error());
      move.source = std::move(*source);
    }
    if (const auto f = m.find("former"); f != m.end() && !f->is_null()) {
      move.former = f->is_object() ? content_id_from_json(*f) : std::nullopt;
      if (!move.former) return fail(malformed("bad former"));
    }
    plan.moves.push_back(std::move(move));
  }
  return plan;
}

std::vector<fs::path> backup_folders(const PlannedMove& move) {
  std::vector<fs::path> folders;
  if (!move.backup) return folders;
  const fs::path target_folder = move.target.parent_path().lexically_normal();
  // Climbs from the backup's folder until it reaches the target's folder or one that contains it.
  // For target /a/b/x and backup /a/b/k/1/x it yields /a/b/k/1, then /a/b/k, and stops at /a/b.
  // The loop condition also ends the climb at the root, which is its own parent, and at the empty
  // end of a relative path.
  for (fs::path folder = move.backup->parent_path().lexically_normal();
       !folder.empty() && folder != folder.parent_path(); folder = folder.parent_path()) {
    if (folder == target_folder || lies_inside(target_folder, folder)) break;
    folders.push_back(folder);
  }
  return folders;
}

std::vector<fs::path> plan_folders(const ActivationPlan& plan) {
  std::vector<fs::path> folders;
  for (const auto& move : plan.moves) {
    add_folder(folders, move.target.parent_path());
    if (move.source) add_folder(folders, move.source->parent_path());
    if (!move.backup) continue;
    // Added on its own because backup_folders is empty when the backup lies directly in the
    // target's folder or in one above it, and the loop below then adds nothing.
    add_folder(folders, move.backup->parent_path());
    // The folders made for the backup, and the one that holds the outermost of them.
    for (const auto& folder : backup_folders(move)) add_folder(folders, folder.parent_path());
  }
  if (!plan.staging_dir.empty()) add_folder(folders, plan.staging_dir.parent_path());
  return folders;
}

namespace {

// New content found at `at` leaves: back to its source when it has one, otherwise removed (it
// is only a copy of the package's content).
void take_back(const PlannedMove& move, const fs::path& at) {
  // Content with a source is never deleted: if something already stands at the source, it stays
  // where it is.
  if (!move.source) {
    (void)remove_path(at);
  } else if (!path_exists(*move.source)) {
    (void)rename_path(at, *move.source);
  }
}

}  // namespace

Result<void> roll_back_activation(const ActivationPlan& plan) {
  for (auto it = plan.moves.rbegin(); it != plan.moves.rend(); ++it) {
    const PlannedMove& move = *it;
    // Matching by identity is what makes a repeated undo harmless: once the former content is
    // back, the target no longer matches `content` and is left alone. For content of unknown
    // identity with a backup, the now missing backup plays the same part.
    if (move.receives_content && path_exists(move.target)) {
      // Without a known identity (content made during the install) the target is new when the
      // former content is under its backup name, or when there was no former content at all.
      const bool is_new = move.content ? content_id(move.target) == move.content
                                       : !move.backup || path_exists(*move.backup);
      if (is_new) take_back(move, move.target);
    }
    if (!move.backup) continue;
    // New content parked under the backup name before it was exchanged with the target.
    if (holds_content(*move.backup, move.content)) take_back(move, *move.backup);
    // Runs after both take_back calls, so that the target is free for the former content and the
    // backup name no longer holds new content that would be restored as if it were old.
    restore_backup_entries({BackupEntry{move.target, *move.backup, move.foreign}});
    // Innermost first, so that each folder can already be empty of its subfolder when its turn
    // comes; one that still holds anything stays.
    for (const auto& folder : backup_folders(move)) (void)file_system().remove_empty_folder(folder);
  }
  return flush_folders(plan_folders(plan));
}

bool lies_inside(const fs::path& path, const fs::path& folder) {
  const fs::path p = path.lexically_normal();
  fs::path f = folder.lexically_normal();
  // A trailing slash survives normalisation as an empty last component. Without dropping it,
  // /a/b/c would not match /a/b/, since "c" would be compared with "".
  if (!f.empty() && f.filename().empty()) f = f.parent_path();
  auto pi = p.begin();
  for (auto fi = f.begin(); fi != f.end(); ++fi, ++pi) {
    if (pi == p.end() || *pi != *fi) return false;
  }
  // Something must remain after the folder's components, so a folder is not inside itself, even
  // when written /a/b/. Comparing whole components also keeps /a/bc out of /a/b.
  return pi != p.end() && !pi->empty();
}

}  // namespace qelmar
