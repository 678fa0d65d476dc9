#pragma once
// The plan of an activation: every move an install is about to make in its target folder,
// written down (in the state database's journal) before the first of them, so that an install
// cut short, even by a killed process, can be put back to the former content as a whole.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/error.hpp"

namespace qelmar {

// What a path names on disk (device, inode and birth time): renames keep it, so the new content
// is recognised wherever a rename put it. The birth time tells a file apart from one deleted
// before it whose inode number it was given; where either side has none (a file system that
// keeps none, an identity stored before it was recorded) device and inode decide alone.
struct ContentId {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::optional<std::int64_t> birth_ns = std::nullopt;  // nanoseconds since the epoch
  bool operator==(const ContentId& other) const noexcept {
    return device == other.device && inode == other.inode &&
           (!birth_ns || !other.birth_ns || *birth_ns == *other.birth_ns);
  }
};

// The identity of what `path` names itself (symbolic links not followed); nothing if absent.
std::optional<ContentId> content_id(const std::filesystem::path& path);

// True when the content with `id` is at `path`.
bool holds_content(const std::filesystem::path& path, const std::optional<ContentId>& id);

// The stored shape of an identity: {"device": …, "inode": …, "birth_ns": …} ("birth_ns" only
// where known). The reader also takes the shape without it and the [device, inode] pair that
// older restore journals hold; nothing for anything else.
nlohmann::ordered_json content_id_to_json(const ContentId& id);
std::optional<ContentId> content_id_from_json(const nlohmann::json& value);

struct PlannedMove {
  std::filesystem::path target;
  // Where former content at `target` goes. For a move with a known content identity this is
  // the name used should anything be at the target; otherwise it is set only when something
  // was there when the plan was made.
  std::optional<std::filesystem::path> backup;
  bool receives_content = false;     // new content is activated at `target`
  std::optional<ContentId> content;  // the new content's identity, where it is known in advance
  bool foreign = false;              // the former content belonged to no installed record
  // Where the content it receives waits when that is kept content (a backup coming back)
  // rather than the staging folder's: an undo returns the content there instead of removing it.
  std::optional<std::filesystem::path> source = std::nullopt;
  // The identity of the content expected at `target` when the plan was made, where known: a
  // move finds it, or finds it already under `backup` (a run of the plan that got that far);
  // anything else at the target has changed on disk, and the move is not made.
  std::optional<ContentId> former = std::nullopt;

  bool operator==(const PlannedMove&) const = default;
};

struct ActivationPlan {
  std::filesystem::path staging_dir;  // empty for a plan that brings no new content (uninstall)
  std::vector<PlannedMove> moves;     // in the order they are made

  bool operator==(const ActivationPlan&) const = default;
};

// Called with the plan after staging and before the first change in the target folder; a
// failure ends the install with nothing changed.
using ActivationJournal = std::function<Result<void>(const ActivationPlan&)>;

// Compact JSON; a path that is not valid UTF-8 fails with CoreError Json.
Result<std::string> plan_to_json(const ActivationPlan& plan);
Result<ActivationPlan> plan_from_json(std::string_view text);

// Last move first: new content is removed from wherever the plan put it (content with a `source`
// goes back there instead) and former content goes back to its place when that is free (the folders
// made for it removed when empty). Safe to repeat, and safe at any point of the install, including
// after it completed. Errors of the moves are ignored; the staging folder is left alone. Then the
// folders of the plan are flushed: the result says whether that succeeded, so that a caller keeps
// the journal entry of an undo that may not be on disk.
Result<void> roll_back_activation(const ActivationPlan& plan);

// The folders whose entries the plan changes: those of its targets, sources and backups (with
// the folders made to hold a backup) and the one holding the staging folder.
std::vector<std::filesystem::path> plan_folders(const ActivationPlan& plan);

// The folders between a move's backup and its target: those that hold the backup and do not
// hold the target, innermost first. They are made when content is moved aside and removed,
// when empty, by the undo.
std::vector<std::filesystem::path> backup_folders(const PlannedMove& move);

// True when `path` lies strictly inside `folder` (compared lexically).
bool lies_inside(const std::filesystem::path& path, const std::filesystem::path& folder);

}  // namespace qelmar
