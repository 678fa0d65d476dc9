#pragma once
// The verb table: every verb of the command line in one row with its words, its help line, its
// usage line, its options and its function. desktop/cli.cpp builds CLI11's subcommands, the
// help and the usage line of a usage error from it; adding a verb is one row and its function.

#include <CLI/CLI.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "desktop/cli/fleet_verbs.hpp"
#include "desktop/cli/mirror_verbs.hpp"
#include "desktop/cli/verbs.hpp"

namespace qelmar::desktop::cli {

// What the command line gave; each verb's options declare into their own fields.
struct VerbOptions {
  std::string command;                   // invoke
  std::optional<std::string> json_text;  // invoke: the arguments object, when given
  ListOptions list;
  bool list_held = false;
  InstallOptions install;
  InstallOptions update;
  std::string item_id;
  CleanOptions clean;
  SourceOptions source;
  VerifyOptions verify;
  IfHostRunning if_host_running = IfHostRunning::Default;
  bool json = false;
  ApplyOptions apply;
  std::optional<std::string> hold_version;
  ScheduleOptions schedule;
  MirrorOptions mirror;
};

struct Verb {
  // The words that name it ("sources add"); a verb of several words comes after the row of its
  // first words.
  std::string_view words;
  std::string_view description;  // its line in the help
  std::string_view usage;        // printed before the reason of a usage error
  // Declares its arguments and options into `options`; nothing: it has none.
  void (*declare)(CLI::App& verb, VerbOptions& options) = nullptr;
  // Runs it and answers the exit code; nothing: a group, one of whose verbs must follow.
  int (*run)(CliRun& run, const VerbOptions& options) = nullptr;
};

// Every verb, in the order of the help.
std::span<const Verb> verb_table();

// Without a verb, or before one was recognised.
inline constexpr std::string_view kGeneralUsage =
    "usage: qelmar [--version | --help | VERB ...]   (without a verb: the window)";

}  // namespace qelmar::desktop::cli
