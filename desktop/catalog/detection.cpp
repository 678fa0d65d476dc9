/*
 * Finds installed hosts and renders them as JSON for the page. Everything goes through one table
 * of searches, indexed by the numeric value of the host; detect_host and detect_all_hosts run a
 * row's search function on given or default roots and return installations in one common shape.
 * hosts_json then joins such a list with the host facts. Additional rows have to be in the table
 * before it is read, since the readers get references and spans into it.
 */
#include "desktop/catalog/detection.hpp"

#include <vector>

#include "core/hosts/host_names.hpp"
#include "core/model/host_table.hpp"
#include "core/photoshop/discovery.hpp"
#include "core/sketchup/discovery.hpp"
#include "desktop/texts.hpp"

namespace qelmar::desktop {
namespace {

namespace fs = std::filesystem;

// Converts the list of one host module to the common shape. Installation needs year, path,
// plugin_dir() and a conversion to JSON; an error passes through unchanged.
template <class Installation>
Result<std::vector<HostInstallation>> installations_of(PluginHost host,
                                                       Result<std::vector<Installation>> found) {
  if (!found) return fail(std::move(found.error()));
  std::vector<HostInstallation> out;
  out.reserve(found->size());
  for (const auto& installation : *found) {
    out.push_back({.host = host,
                   .year = installation.year,
                   .path = installation.path,
                   .plugin_dir = installation.plugin_dir(),
                   .json = installation});
  }
  return out;
}

Result<std::vector<HostInstallation>> discover_photoshop(const std::vector<fs::path>& roots) {
  return installations_of(PluginHost::Photoshop, photoshop::discover_from_roots(roots));
}

Result<std::vector<HostInstallation>> discover_sketchup(const std::vector<fs::path>& roots) {
  return installations_of(PluginHost::SketchUp, sketchup::discover_from_roots(roots));
}

// Built at the first call and shared by the accessors below. A row's position must equal the
// numeric value of its host, because host_search indexes without looking at the host field.
std::vector<HostSearch>& searches() {
  static std::vector<HostSearch> table{
      {.host = PluginHost::Photoshop,
       .discover = &discover_photoshop,
       .default_roots = &hosts::default_search_roots,
       .refusal = {},
       .refusal_label = {}},
      {.host = PluginHost::SketchUp,
       .discover = &discover_sketchup,
       .default_roots = &hosts::default_search_roots,
       .refusal = {},
       .refusal_label = {}},
      // 3ds Max runs only on Windows.
      {.host = PluginHost::ThreeDsMax,
       .discover = nullptr,
       .default_roots = nullptr,
       .refusal = texts::kThreeDsMaxWindowsOnly,
       .refusal_label = texts::kWindowsOnlyLabel},
  };
  return table;
}

Result<std::vector<HostInstallation>> discover(const HostSearch& search,
                                               const std::vector<fs::path>& roots) {
  // A host without a search function yields an empty list, not an error, so detect_all_hosts can
  // run over every row.
  if (search.discover == nullptr) return std::vector<HostInstallation>{};
  return search.discover(roots);
}

std::vector<fs::path> default_roots(const HostSearch& search) {
  return search.default_roots != nullptr ? search.default_roots() : std::vector<fs::path>{};
}

}  // namespace

std::span<const HostSearch> host_searches() noexcept { return searches(); }

bool add_host_search(const HostSearch& search) {
  std::vector<HostSearch>& table = searches();
  // Only the next free position is accepted: with the three rows above, a first added host must
  // have the value 3. push_back can reallocate, which would leave earlier spans and references
  // dangling.
  if (static_cast<std::size_t>(search.host) != table.size()) return false;
  table.push_back(search);
  return true;
}

const HostSearch& host_search(PluginHost host) noexcept {
  return searches()[static_cast<std::size_t>(host)];
}

TextResult<std::vector<HostInstallation>> detect_host(
    PluginHost host, const std::optional<std::vector<std::string>>& search_roots) {
  const HostSearch& search = host_search(host);
  auto found =
      search_roots && !search_roots->empty()
          ? discover(search, std::vector<fs::path>(search_roots->begin(), search_roots->end()))
          : discover(search, default_roots(search));
  QELMAR_CHECK_WITH(found, error_text);
  return std::move(*found);
}

Result<std::vector<HostInstallation>> detect_all_hosts() {
  std::vector<HostInstallation> all;
  for (const HostSearch& search : host_searches()) {
    auto found = discover(search, default_roots(search));
    // Installations already found for earlier hosts are discarded with the failure.
    if (!found) return fail(std::move(found.error()));
    all.insert(all.end(), std::make_move_iterator(found->begin()),
               std::make_move_iterator(found->end()));
  }
  return all;
}

nlohmann::ordered_json hosts_json(const std::vector<HostInstallation>& installations) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const HostFacts& facts : host_table()) {
    // Each row of the host table needs a search row at the same value, so add_host and
    // add_host_search belong together.
    const HostSearch& search = host_search(facts.host);
    nlohmann::ordered_json entry = nlohmann::ordered_json::object();
    entry["id"] = facts.id;
    entry["name"] = facts.name;
    entry["floorYear"] = facts.floor_year;
    entry["minYearKey"] = facts.min_year_key;
    entry["maxYearKey"] = facts.max_year_key;
    entry["installations"] = nlohmann::ordered_json::array();
    for (const auto& installation : installations) {
      if (installation.host == facts.host) entry["installations"].push_back(installation.json);
    }
    // An empty text becomes JSON null, so the page can tell a host without a refusal from one that
    // carries a reason.
    entry["refusal"] = search.refusal.empty() ? nlohmann::ordered_json(nullptr)
                                              : nlohmann::ordered_json(search.refusal);
    entry["refusalLabel"] = search.refusal_label.empty()
                                ? nlohmann::ordered_json(nullptr)
                                : nlohmann::ordered_json(search.refusal_label);
    out.push_back(std::move(entry));
  }
  return out;
}

}  // namespace qelmar::desktop
