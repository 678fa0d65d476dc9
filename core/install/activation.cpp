#include "core/install/activation.hpp"

#include <sys/stat.h>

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
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
  return ContentId{static_cast<std::uint64_t>(info.st_dev),
                   static_cast<std::uint64_t>(info.st_ino)};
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
    if (move.content) {
      m["content"] = ordered_json{{"device", move.content->device}, {"inode", move.content->inode}};
    } else {
      m["content"] = nullptr;
    }
    m["foreign"] = move.foreign;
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
      const auto device = c->find("device");
      const auto inode = c->find("inode");
      if (!c->is_object() || device == c->end() || inode == c->end() ||
          !device->is_number_unsigned() || !inode->is_number_unsigned())
        return fail(malformed("bad content"));
      move.content = ContentId{device->get<std::uint64_t>(), inode->get<std::uint64_t>()};
    }
    plan.moves.push_back(std::move(move));
  }
  return plan;
}

std::vector<fs::path> backup_folders(const PlannedMove& move) {
  std::vector<fs::path> folders;
  if (!move.backup) return folders;
  const fs::path target_folder = move.target.parent_path().lexically_normal();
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
    if (!move.backup) continue;
    add_folder(folders, move.backup->parent_path());
    // The folders made for the backup, and the one that holds the outermost of them.
    for (const auto& folder : backup_folders(move)) add_folder(folders, folder.parent_path());
  }
  if (!plan.staging_dir.empty()) add_folder(folders, plan.staging_dir.parent_path());
  return folders;
}

Result<void> roll_back_activation(const ActivationPlan& plan) {
  for (auto it = plan.moves.rbegin(); it != plan.moves.rend(); ++it) {
    const PlannedMove& move = *it;
    if (move.receives_content && path_exists(move.target)) {
      // Without a known identity (content made during the install) the target is new when the
      // former content is under its backup name, or when there was no former content at all.
      const bool is_new = move.content ? content_id(move.target) == move.content
                                       : !move.backup || path_exists(*move.backup);
      if (is_new) (void)remove_path(move.target);
    }
    if (!move.backup) continue;
    // New content parked under the backup name before it was exchanged with the target.
    if (move.content && content_id(*move.backup) == move.content) (void)remove_path(*move.backup);
    restore_backup_entries({BackupEntry{move.target, *move.backup, move.foreign}});
    for (const auto& folder : backup_folders(move)) (void)file_system().remove_empty_folder(folder);
  }
  return flush_folders(plan_folders(plan));
}

bool lies_inside(const fs::path& path, const fs::path& folder) {
  const fs::path p = path.lexically_normal();
  fs::path f = folder.lexically_normal();
  if (!f.empty() && f.filename().empty()) f = f.parent_path();
  auto pi = p.begin();
  for (auto fi = f.begin(); fi != f.end(); ++fi, ++pi) {
    if (pi == p.end() || *pi != *fi) return false;
  }
  return pi != p.end() && !pi->empty();
}

}  // namespace qelmar
