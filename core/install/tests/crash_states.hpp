#pragma once
// The on-disk states a power cut could leave during a recorded operation, under this
// persistence model: the database's commits are durable when they return (and in their order);
// for every folder, the changes to its entries persist in their order, each change up to the
// folder's last completed flush for certain and any later one maybe (a rename or exchange that
// changes two folders persists in both or in neither); a file's bytes up to its last completed
// flush persist, later ones may be lost while the entry that names the file persists.
//
// For every point of the operation this takes: everything done persisted (with and without the
// unflushed file contents), only what a flush made certain, and for each folder with changes
// that no flush covers, those changes lost while everything else persisted. States that come
// out alike are counted once.

#include <cstddef>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/install/tests/recording_file_system.hpp"

namespace qelmar::test {

struct CrashState {
  std::string label;  // where the power was cut and what was lost
  std::map<std::filesystem::path, NodeId> tree;
  std::map<NodeId, std::string> data;  // the content of each file of the tree
  std::size_t snapshot = 0;            // the database content (RecordingFileSystem::snapshots)
};

std::vector<CrashState> build_crash_states(const RecordingFileSystem& recording);

// Replaces the content of the recording's root with the state's tree and the database with the
// state's snapshot. Journal entries name new content by its file identity: those identities
// are carried over to the files and folders just made.
void materialize(const CrashState& state, const RecordingFileSystem& recording,
                 const std::filesystem::path& database);

}  // namespace qelmar::test
