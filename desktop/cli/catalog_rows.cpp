/*
 * Turns bootstrap's answer and the workspace state into one CatalogRow per catalog item, and holds
 * the version comparison that the judging needs. catalog_rows indexes installed versions by item
 * id, then walks the items in catalog order. For a plugin it resolves a HostTarget from
 * bootstrap's hosts and the host table and asks incompatibility for a mismatch text; one if/else
 * chain then sets state and label together. The small readers at the top turn a missing or wrongly
 * typed field into an empty text or nullopt, which the later steps treat as "not given".
 */
#include "desktop/cli/catalog_rows.hpp"

#include <algorithm>
#include <cstdint>
#include <map>

#include "core/model/host_table.hpp"

namespace qelmar::desktop::cli {
namespace {

using nlohmann::json;

std::string text(const json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// An integer field (a year), if the object has one.
std::optional<int> year_bound(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_number_integer()) return std::nullopt;
  return it->get<int>();
}

// Anything but 0 to 9 ends a run and is dropped: "v2.10-rc3" gives 2, 10, 3, and a text without
// digits gives an empty list.
std::vector<std::uint64_t> digit_runs(std::string_view version) {
  std::vector<std::uint64_t> runs;
  for (std::size_t i = 0; i < version.size();) {
    if (version[i] < '0' || version[i] > '9') {
      ++i;
      continue;
    }
    std::uint64_t value = 0;
    for (; i < version.size() && version[i] >= '0' && version[i] <= '9'; ++i) {
      value = value > UINT64_MAX / 10 ? UINT64_MAX : value * 10 + (version[i] - '0');
    }
    runs.push_back(value);
  }
  return runs;
}

// Texts compared byte by byte with the letters A to Z read as a to z: the page's natural order
// for versions without digits ("Beta" equals "beta").
int compare_folded(std::string_view a, std::string_view b) {
  const auto fold = [](char c) {
    // Taken as unsigned so that bytes above 0x7F, as in UTF-8 text, sort after ASCII even where
    // char is signed.
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 'A' && byte <= 'Z' ? static_cast<unsigned char>(byte - 'A' + 'a') : byte;
  };
  const auto less = [&](char x, char y) { return fold(x) < fold(y); };
  if (std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), less)) return -1;
  return std::lexicographical_compare(b.begin(), b.end(), a.begin(), a.end(), less) ? 1 : 0;
}

// A host as bootstrap lists it: its facts, its installations and, where this system cannot take
// its plugins, the refusal. A fact bootstrap leaves out is the host table's.
struct HostTarget {
  std::string name;
  int floor = 0;  // the lowest supported release year
  std::string min_key;
  std::string max_key;
  std::string refusal_label;     // empty when the host's plugins can be installed here
  std::optional<int> supported;  // the newest installation at or above the floor
  std::optional<int> newest;     // the newest installation of any year
};

// An empty text counts as missing, so bootstrap cannot blank out a fact of the host table.
std::string text_or(const json& object, const char* key, const std::string& fallback) {
  std::string value = text(object, key);
  return value.empty() ? fallback : value;
}

HostTarget target_of(const json& entry, const HostFacts& facts) {
  HostTarget target{.name = text_or(entry, "name", facts.name),
                    .floor = year_bound(entry, "floorYear").value_or(facts.floor_year),
                    .min_key = text_or(entry, "minYearKey", facts.min_year_key),
                    .max_key = text_or(entry, "maxYearKey", facts.max_year_key),
                    .refusal_label = text_or(entry, "refusalLabel", text(entry, "refusal")),
                    .supported = std::nullopt,
                    .newest = std::nullopt};
  auto list = entry.find("installations");
  if (list == entry.end() || !list->is_array()) return target;
  for (const auto& installation : *list) {
    // An installation without an integer year is skipped. With floor 2020, years 2018 and 2022
    // give newest 2022 and supported 2022; 2018 alone gives newest 2018 and no supported year.
    // value_or seeds each maximum with the first year that reaches it.
    const auto year = year_bound(installation, "year");
    if (!year) continue;
    target.newest = std::max(target.newest.value_or(*year), *year);
    if (*year >= target.floor) target.supported = std::max(target.supported.value_or(*year), *year);
  }
  return target;
}

// The target that decides a plugin: its host's, and Photoshop's for a host this program does not
// know.
HostTarget target_for(const json& bootstrap, const std::string& host) {
  const HostFacts* facts = &host_facts(PluginHost::Photoshop);
  for (const HostFacts& row : host_table()) {
    if (host == row.id) facts = &row;
  }
  auto hosts = bootstrap.find("hosts");
  if (hosts != bootstrap.end() && hosts->is_array()) {
    for (const auto& entry : *hosts) {
      // Matches the id of the chosen facts, not `host`, so that an unknown host still finds
      // Photoshop's entry.
      if (text(entry, "id") == facts->id) return target_of(entry, *facts);
    }
  }
  // Bootstrap does not list the host: the empty object makes each fact fall back to the table and
  // leaves both years unset.
  return target_of(json::object(), *facts);
}

// Empty when the item fits the host installation that an install would use (the supported one);
// otherwise the word.
std::string incompatibility(const json& item, const HostTarget& target) {
  const auto word = [&](const char* lead, int year) {
    return std::string(lead) + target.name + " " + std::to_string(year);
  };
  if (!target.supported) {
    // Nothing at or above the floor. If just 2018 is there, the text names it ("不兼容 Photoshop
    // 2018"); with no installation it names the floor ("未检测到 Photoshop 2020+"). The "+" belongs to
    // the second branch alone.
    return target.newest ? word("不兼容 ", *target.newest) : word("未检测到 ", target.floor) + "+";
  }
  const int year = *target.supported;
  // An item can raise the host's floor but not lower it: floor 2020 with an item minimum of 2019
  // stays 2020. An item without a maximum has no upper limit. Both bounds are inclusive.
  const int low =
      std::max(year_bound(item, target.min_key.c_str()).value_or(target.floor), target.floor);
  const auto high = year_bound(item, target.max_key.c_str());
  if (year < low || (high && year > *high)) return word("不兼容 ", year);
  return {};
}

// A plugin of any other host is labelled as Photoshop's, in line with the fallback in target_for.
std::string type_label(const std::string& kind, const std::string& host) {
  if (kind != "plugin") return "素材";
  if (host == "sketchup") return "SketchUp 插件";
  if (host == "3dsmax") return "3ds Max 插件";
  return "Photoshop 插件";
}

}  // namespace

// Runs compare as numbers from left to right, so "1.10" is above "1.9". When both texts have
// digits, the letters between them do not count: "1.0-beta" equals "1.0". If either has none, the
// whole texts are compared instead.
int compare_versions(std::string_view a, std::string_view b) {
  const auto left = digit_runs(a), right = digit_runs(b);
  if (left.empty() || right.empty()) return compare_folded(a, b);
  for (std::size_t i = 0; i < std::max(left.size(), right.size()); ++i) {
    // A missing run counts as 0, which makes "1.2" equal to "1.2.0".
    const auto x = i < left.size() ? left[i] : 0, y = i < right.size() ? right[i] : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

std::vector<CatalogRow> catalog_rows(const json& bootstrap, const json& workspace) {
  std::map<std::string, std::string> installed;
  if (auto list = workspace.find("installed"); list != workspace.end() && list->is_array()) {
    // The last record wins when an id repeats. A record without a version text is kept with an
    // empty one, so its item still counts as installed; against a catalog version "1.0" it is
    // judged as having an update.
    for (const auto& record : *list) installed[text(record, "item_id")] = text(record, "version");
  }
  std::vector<CatalogRow> rows;
  const auto catalog = bootstrap.find("catalog");
  if (catalog == bootstrap.end() || !catalog->contains("items")) return rows;
  for (const auto& item : (*catalog)["items"]) {
    CatalogRow row;
    row.id = text(item, "id");
    row.name = text(item, "name");
    row.kind = text(item, "kind");
    row.host = text(item, "host");
    // The row keeps its own copy, from which release_notes reads later.
    row.item = item;
    if (auto source = item.find("source"); source != item.end() && source->is_string()) {
      row.source = source->get<std::string>();
    }
    auto release = item.find("latest_release");
    // A release object decides the version even if it has no version text; the item's own version
    // is read just when there is no such object.
    row.catalog_version = release != item.end() && release->is_object() ? text(*release, "version")
                                                                        : text(item, "version");
    if (auto found = installed.find(row.id); found != installed.end()) {
      row.installed_version = found->second;
    }
    row.type_label = type_label(row.kind, row.host);
    const bool plugin = row.kind == "plugin";
    // Assets have no host requirement: the empty target and mismatch keep them out of the
    // unsupported and incompatible branches.
    const HostTarget target = plugin ? target_for(bootstrap, row.host) : HostTarget{};
    const std::string mismatch = plugin ? incompatibility(item, target) : std::string();

    auto judge = [&](std::string_view state, std::string label) {
      row.state = std::string(state);
      row.state_label = std::move(label);
    };
    // The order matters. A refusal by the system hides an installed version, while an installed
    // plugin stays "installed" or "update available" even if its host no longer fits; the mismatch
    // decides only for items that are not installed.
    if (item.value("coming_soon", false)) {
      judge(kStateComingSoon, "即将上线");
    } else if (text(item, "delivery") == "external") {
      judge(kStateExternalLink, "网盘资源");
    } else if (plugin && !target.refusal_label.empty()) {
      judge(kStateUnsupported, target.refusal_label);
    } else if (row.installed_version &&
               compare_versions(row.catalog_version, *row.installed_version) > 0) {
      judge(kStateUpdateAvailable, "有更新");
    } else if (row.installed_version) {
      judge(kStateInstalled, "已安装");
    } else if (!mismatch.empty()) {
      judge(kStateIncompatibleHost, mismatch);
    } else {
      judge(kStateAvailable, "可安装");
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// The ordered type keeps the keys in the order they are assigned here.
nlohmann::ordered_json to_json(const CatalogRow& row) {
  nlohmann::ordered_json out;
  out["id"] = row.id;
  out["name"] = row.name;
  out["kind"] = row.kind;
  out["host"] = row.host;
  out["catalog_version"] = row.catalog_version;
  // The key stays with null when nothing is installed, unlike release_notes and source, which are
  // left out.
  out["installed_version"] =
      row.installed_version ? nlohmann::ordered_json(*row.installed_version) : nullptr;
  out["state"] = row.state;
  if (auto notes = release_notes(row)) out["release_notes"] = *notes;
  if (row.source) out["source"] = *row.source;
  return out;
}

// Notes that are present but empty come back as an empty text, not as nullopt.
std::optional<std::string> release_notes(const CatalogRow& row) {
  const auto notes = row.item.find("release_notes");
  if (notes == row.item.end() || !notes->is_string()) return std::nullopt;
  return notes->get<std::string>();
}

}  // namespace qelmar::desktop::cli
