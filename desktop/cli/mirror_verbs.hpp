#pragma once
// qelmar mirrors add|list|remove, mirror sync, bundle export|import, offline on|off, and the
// --offline switch of every verb.

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

#include "desktop/cli/verbs.hpp"

namespace qelmar::desktop::cli {

struct MirrorOptions {
  std::string address;  // mirrors add|remove
  std::string folder;   // mirror sync: the folder; bundle export|import: the file
  std::vector<std::string> items;
  bool all = false;
  std::string lock;  // a lock file: exactly its items at its digests
  bool json = false;
  bool allow_expired = false;
  std::string state;  // offline on|off
};

int run_mirrors_list(CliRun& run, bool json);
// Adds (`add`) or removes the address, then saves the list.
int run_mirrors_change(CliRun& run, const std::string& address, bool add, bool json);
int run_mirror_sync(CliRun& run, const MirrorOptions& options);
int run_bundle_export(CliRun& run, const MirrorOptions& options);
int run_bundle_import(CliRun& run, const MirrorOptions& options);
int run_offline_setting(CliRun& run, const std::string& state);

// --offline: accepted before the verb or after it; `offline` is set when given.
void declare_offline_flag(CLI::App& app, bool& offline);

}  // namespace qelmar::desktop::cli
