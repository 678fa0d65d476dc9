#pragma once
// qelmar mirrors add|list|remove, mirror sync, bundle export|import, offline on|off, and the
// --offline switch of every verb.

#include <CLI/CLI.hpp>
#include <functional>
#include <map>
#include <string>

#include "desktop/cli/verbs.hpp"

namespace qelmar::desktop::cli {

// Declares the verbs on `app`; the one that runs is set into `chosen`.
void declare_mirror_verbs(CLI::App& app, std::function<int(CliRun&)>& chosen);

// --offline: accepted before the verb or after it; `offline` is set when given.
void declare_offline_flag(CLI::App& app, bool& offline);

// Their usage lines, by the verb's words ("mirrors add").
const std::map<std::string, std::string, std::less<>>& mirror_usage_lines();

}  // namespace qelmar::desktop::cli
