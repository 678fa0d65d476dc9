/*
 * Turns one recorded run of file system operations into the disk states a power cut could have
 * left, and puts such a state on disk for a test. build_crash_states takes every prefix of the
 * recording, decides which changes survive, replays those on the initial tree and keeps the states
 * that differ. materialize then rebuilds the root and the database from one state and rewrites the
 * file identities in its journals, since files made anew get new ones. It needs the same recording
 * the state was built from, because node numbers and the snapshot index refer to it.
 */
#include "core/install/tests/crash_states.hpp"

#include <algorithm>
#include <set>
#include <stdexcept>

#include "core/manager/restore_journal.hpp"
#include "core/state/state_store.hpp"
#include "tests/support/temp_dir.hpp"

namespace qelmar::test {

namespace fs = std::filesystem;

namespace {

using Kind = RecordedOp::Kind;

bool changes_entries(const RecordedOp& op) { return !op.folders.empty(); }

bool touches(const RecordedOp& op, NodeId folder) {
  return std::find(op.folders.begin(), op.folders.end(), folder) != op.folders.end();
}

// Which of the first `count` operations a flush made certain: those followed by a flush of one
// of their folders, and then every earlier change of each folder such an operation changed
// (a folder's changes persist in their order).
std::vector<bool> certain_ops(const std::vector<RecordedOp>& ops, std::size_t count) {
  // The last flush of a node is enough, as it covers every change a former one did.
  std::map<NodeId, std::size_t> last_flush;
  for (std::size_t i = 0; i < count; ++i) {
    if (ops[i].kind == Kind::Flush) last_flush[ops[i].node] = i;
  }
  std::vector<bool> certain(count, false);
  for (std::size_t i = 0; i < count; ++i) {
    for (const NodeId folder : ops[i].folders) {
      const auto flush = last_flush.find(folder);
      if (flush != last_flush.end() && i < flush->second) certain[i] = true;
    }
  }
  // Certainty spreads backwards until nothing changes. With a create in A, a rename from A to B
  // and a flush of B, the flush makes the rename certain, and the rename makes the create certain
  // although A was never flushed.
  for (bool changed = true; changed;) {
    changed = false;
    for (std::size_t j = count; j-- > 0;) {
      if (!certain[j]) continue;
      for (std::size_t i = 0; i < j; ++i) {
        if (certain[i] || !changes_entries(ops[i])) continue;
        for (const NodeId folder : ops[j].folders) {
          if (touches(ops[i], folder)) {
            certain[i] = true;
            changed = true;
          }
        }
      }
    }
  }
  return certain;
}

// `persisted` with every change that follows a lost one in one of its folders lost as well.
void lose_later_changes(const std::vector<RecordedOp>& ops, std::vector<bool>& persisted) {
  // Loss spreads forwards. With a change in A lost, a later rename from A to B is lost, and then a
  // still later change in B. As long as the first losses are uncertain changes, no certain one is
  // dropped: certain_ops has already marked everything before it in its folders.
  for (bool changed = true; changed;) {
    changed = false;
    for (std::size_t i = 0; i < persisted.size(); ++i) {
      if (persisted[i] || !changes_entries(ops[i])) continue;
      for (std::size_t j = i + 1; j < persisted.size(); ++j) {
        if (!persisted[j]) continue;
        for (const NodeId folder : ops[i].folders) {
          if (touches(ops[j], folder)) {
            persisted[j] = false;
            changed = true;
            break;
          }
        }
      }
    }
  }
}

// The length of `persisted` is the cut point: operations past its end are not applied, and those
// marked false are passed over.
std::map<fs::path, NodeId> replay(const RecordingFileSystem& recording,
                                  const std::vector<bool>& persisted) {
  std::map<fs::path, NodeId> tree = recording.initial_tree();
  const auto& ops = recording.ops();
  for (std::size_t i = 0; i < persisted.size(); ++i) {
    if (!persisted[i]) continue;
    const RecordedOp& op = ops[i];
    switch (op.kind) {
      case Kind::CreateFolder:
      case Kind::CreateFile:
        // A create can survive while the creation of its parent folder was lost. It then has no
        // place in the tree and is skipped; otherwise the new node replaces whatever stood at the
        // path.
        if (tree.count(op.a.parent_path())) {
          for (const auto& inner : subtree(tree, op.a)) tree.erase(inner);
          tree[op.a] = op.node;
        }
        break;
      case Kind::Rename:
        // With earlier changes lost, the source or the destination folder may be absent, and the
        // rename then has no effect.
        if (tree.count(op.a) && tree.count(op.b.parent_path())) move_subtree(tree, op.a, op.b);
        break;
      case Kind::Exchange:
        if (tree.count(op.a) && tree.count(op.b)) {
          // The first subtree waits under a temporary key, so that the two never share a path and
          // mix.
          const fs::path parked = "\x01exchange";
          move_subtree(tree, op.a, parked);
          move_subtree(tree, op.b, op.a);
          move_subtree(tree, parked, op.b);
        }
        break;
      case Kind::Remove:
        for (const auto& inner : subtree(tree, op.a)) tree.erase(inner);
        break;
      case Kind::Write:
      case Kind::Flush:
      case Kind::Commit:
        break;
    }
  }
  return tree;
}

}  // namespace

std::vector<CrashState> build_crash_states(const RecordingFileSystem& recording) {
  const auto& ops = recording.ops();
  const auto& nodes = recording.nodes();
  // Marks the nodes present before the recording began; their contents count as persisted without
  // a flush.
  std::vector<bool> initial(nodes.size(), false);
  for (const auto& [path, node] : recording.initial_tree()) initial[node] = true;

  std::vector<CrashState> states;
  std::set<std::string> seen;
  // Both ends are included: 3 operations give 4 cut points, from before the first to after the
  // last.
  for (std::size_t count = 0; count <= ops.size(); ++count) {
    const std::vector<bool> certain = certain_ops(ops, count);
    std::size_t snapshot = 0;
    std::map<NodeId, std::size_t> written;  // bytes written so far
    std::map<NodeId, std::size_t> flushed;  // bytes a flush made certain
    for (std::size_t i = 0; i < count; ++i) {
      // The latest commit before the cut decides the database content; without one it stays
      // snapshot 0.
      if (ops[i].kind == Kind::Commit) snapshot = ops[i].snapshot;
      // The byte counts are running totals, so a later one replaces the former instead of adding
      // to it.
      if (ops[i].kind == Kind::Write) written[ops[i].node] = ops[i].bytes;
      if (ops[i].kind == Kind::Flush && !nodes[ops[i].node].folder)
        flushed[ops[i].node] = ops[i].bytes;
    }

    std::vector<std::pair<std::string, std::vector<bool>>> variants;
    variants.emplace_back("everything persisted", std::vector<bool>(count, true));
    variants.emplace_back("only flushed changes persisted", certain);
    std::set<NodeId> uncertain_folders;
    for (std::size_t i = 0; i < count; ++i) {
      if (!certain[i]) uncertain_folders.insert(ops[i].folders.begin(), ops[i].folders.end());
    }
    for (const NodeId folder : uncertain_folders) {
      std::vector<bool> persisted(count, true);
      for (std::size_t i = 0; i < count; ++i) {
        if (!certain[i] && touches(ops[i], folder)) persisted[i] = false;
      }
      lose_later_changes(ops, persisted);
      variants.emplace_back("unflushed changes of folder node " + std::to_string(folder) + " lost",
                            std::move(persisted));
    }

    for (std::size_t v = 0; v < variants.size(); ++v) {
      for (const bool keep_data : {false, true}) {
        // Two uncertain folders, for example, give 4 variants and 5 states, because only the first
        // variant is also taken with its unflushed contents.
        if (keep_data && v != 0) continue;  // a process killed: everything written is there
        CrashState state;
        state.label = "power cut after " + std::to_string(count) + " of " +
                      std::to_string(ops.size()) + " operations, " + variants[v].first +
                      (keep_data ? "" : ", unflushed file contents lost");
        state.tree = replay(recording, variants[v].second);
        state.snapshot = snapshot;
        std::string key = std::to_string(snapshot);
        for (const auto& [path, node] : state.tree) {
          key += "\n" + path.string();
          if (nodes[node].folder) continue;
          std::size_t size = nodes[node].data.size();
          // With 10 bytes written and 6 of them flushed, the file keeps 10 or its first 6. A new
          // file with no entry in the map gets size 0 and stays in the tree empty.
          if (!initial[node]) size = keep_data ? written[node] : flushed[node];
          state.data[node] = nodes[node].data.substr(0, size);
          key += "=" + state.data[node];
        }
        // The key holds the snapshot, paths and contents but neither label nor node numbers, so of
        // equal states the first keeps its label.
        if (seen.insert(key).second) states.push_back(std::move(state));
      }
    }
  }
  return states;
}

void materialize(const CrashState& state, const RecordingFileSystem& recording,
                 const fs::path& database) {
  const fs::path& root = recording.root();
  const auto& nodes = recording.nodes();
  fs::remove_all(root);
  fs::create_directories(root);
  // Maps the device and inode from the recording to the identity of the same node as made here.
  std::map<std::pair<std::uint64_t, std::uint64_t>, ContentId> identities;
  auto carry = [&](NodeId node, const fs::path& path) {
    const auto was = nodes[node].identity;
    const auto now = content_id(path);
    if (was && now) identities[{was->device, was->inode}] = *now;
  };
  carry(0, root);
  // The map orders a folder before the paths inside it, so each parent exists by the time its
  // entries are made.
  for (const auto& [path, node] : state.tree) {
    if (path.empty()) continue;
    if (nodes[node].folder) {
      fs::create_directory(root / path);
    } else {
      write_file(root / path, state.data.at(node));
    }
    carry(node, root / path);
  }

  // A rollback journal left beside the former database could be applied by SQLite to the new file
  // on opening, so it goes first.
  fs::remove(database.string() + "-journal");
  write_file(database, recording.snapshots().at(state.snapshot));
  auto store = StateStore::open(database);
  if (!store) throw std::runtime_error(store.error().to_string());
  auto entries = store->list_activations();
  if (!entries) throw std::runtime_error(entries.error().to_string());
  for (auto entry : *entries) {
    auto plan = plan_from_json(entry.plan);
    if (!plan) continue;  // the recovery meets it as it is
    for (auto& move : plan->moves) {
      if (!move.content) continue;
      const auto found = identities.find({move.content->device, move.content->inode});
      // Content that did not survive gets a zero identity. Its old inode number may by now belong
      // to a file just made, which the recovery would then take for the lost content.
      move.content = found == identities.end() ? ContentId{0, 0} : found->second;
    }
    entry.plan = plan_to_json(*plan).value();
    if (auto saved = store->record_activation(entry); !saved)
      throw std::runtime_error(saved.error().to_string());
  }
  // A restore in progress names content by its identity too.
  auto restores = list_pending_restores(*store);
  if (!restores) throw std::runtime_error(restores.error().to_string());
  auto carried = [&](std::optional<ContentId>& id) {
    if (!id) return;
    const auto found = identities.find({id->device, id->inode});
    id = found == identities.end() ? ContentId{0, 0} : found->second;
  };
  for (auto& journaled : restores->readable) {
    for (auto& step : journaled.pending.plan.steps) {
      carried(step.previous_id);
      carried(step.newer_id);
    }
    if (auto saved = save_pending_restore(*store, journaled.pending); !saved)
      throw std::runtime_error(saved.error().to_string());
  }
}

}  // namespace qelmar::test
