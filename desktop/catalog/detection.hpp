#pragma once
// Host detection: how the shell finds each host's installations (the second row every host has,
// beside its facts in core/model/host_table.hpp), which ones run, and the hosts as the page reads
// them. Which installation an install goes to is core/hosts/host_choice.hpp.

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/error.hpp"
#include "core/model/enums.hpp"
#include "desktop/text_result.hpp"

namespace qelmar::desktop {

// One installation of a host, as every layer of the shell uses it.
struct HostInstallation {
  PluginHost host = PluginHost::Photoshop;
  std::uint16_t year = 0;
  std::filesystem::path path;        // the application bundle: a process inside it runs the host
  std::filesystem::path plugin_dir;  // where the host's plugins are installed
  nlohmann::ordered_json json;       // the installation as the page reads it
};

// How the shell finds one host's installations.
struct HostSearch {
  PluginHost host = PluginHost::Photoshop;
  // The installations at or below `roots`, newest first; null for a host that does not run on
  // this system (nothing is searched, none is found, and its plugins are refused).
  Result<std::vector<HostInstallation>> (*discover)(
      const std::vector<std::filesystem::path>& roots) = nullptr;
  // Where the search looks when no roots are given.
  std::vector<std::filesystem::path> (*default_roots)() = nullptr;
  // For a host that does not run here: why its plugins are refused, and the word that says so.
  std::string_view refusal;
  std::string_view refusal_label;
};

// Every host's search, in the order of the host table.
std::span<const HostSearch> host_searches() noexcept;

// Adds the search of a host added to the host table (core/model/host_table.hpp add_host); the
// same rules hold: the next host in turn, before anything reads the searches, from one thread.
bool add_host_search(const HostSearch& search);

// The search of `host`; `host` is a value the host table holds.
const HostSearch& host_search(PluginHost host) noexcept;

// The installations of `host` under the given roots when there is at least one, otherwise under
// its default roots.
TextResult<std::vector<HostInstallation>> detect_host(
    PluginHost host, const std::optional<std::vector<std::string>>& search_roots = std::nullopt);

// The installations of every host under its default roots, host by host; the first search that
// fails ends it with its error.
Result<std::vector<HostInstallation>> detect_all_hosts();

// The hosts as the page reads them: [{id, name, floorYear, minYearKey, maxYearKey,
// installations, refusal, refusalLabel}] in table order, with the given installations.
nlohmann::ordered_json hosts_json(const std::vector<HostInstallation>& installations);

}  // namespace qelmar::desktop
