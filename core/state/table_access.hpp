#pragma once
// How the table modules of core/state (holds, first sightings, file manifests, the restore
// journal, uninstalled items, studio sources, catalog versions) reach the store's connection.
// Only the .cpp files of this folder include it: everything else goes through their typed
// functions.

#include "core/state/sqlite.hpp"
#include "core/state/state_store.hpp"

namespace qelmar {

struct TableAccess {
  static sqlite::Connection& db(StateStore& store) noexcept { return store.db_; }
};

}  // namespace qelmar
