#include "desktop/cli/catalog_rows.hpp"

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

std::optional<int> year_bound(const json& item, const char* key) {
  auto it = item.find(key);
  if (it == item.end() || !it->is_number_integer()) return std::nullopt;
  return it->get<int>();
}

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

struct HostRule {
  const char* id;
  int floor;  // the lowest supported release year
  const char* min_key;
  const char* max_key;
  const char* name;
};

HostRule rule_of(PluginHost host) {
  const HostFacts& facts = host_facts(host);
  return {facts.id, facts.floor_year, facts.min_year_key, facts.max_year_key, facts.name};
}

// The installations of a host as bootstrap lists them.
const json* installations_of(const json& bootstrap, const HostRule& rule) {
  auto hosts = bootstrap.find("hosts");
  if (hosts == bootstrap.end() || !hosts->is_array()) return nullptr;
  for (const auto& host : *hosts) {
    if (text(host, "id") != rule.id) continue;
    auto list = host.find("installations");
    return list != host.end() && list->is_array() ? &*list : nullptr;
  }
  return nullptr;
}

// The installation an install would use: the first of the floor year or later.
std::optional<int> supported_year(const json& bootstrap, const HostRule& rule) {
  const json* list = installations_of(bootstrap, rule);
  if (list == nullptr) return std::nullopt;
  for (const auto& installation : *list) {
    auto year = installation.find("year");
    if (year != installation.end() && year->is_number_integer() && year->get<int>() >= rule.floor) {
      return year->get<int>();
    }
  }
  return std::nullopt;
}

// Empty when the item fits the host installation that an install would use; otherwise the word.
std::string incompatibility(const json& bootstrap, const json& item, const HostRule& rule) {
  auto year = supported_year(bootstrap, rule);
  if (!year) return std::string("未检测到 ") + rule.name + " " + std::to_string(rule.floor) + "+";
  const int low = std::max(year_bound(item, rule.min_key).value_or(rule.floor), rule.floor);
  const auto high = year_bound(item, rule.max_key);
  if (*year < low || (high && *year > *high)) {
    return std::string("不兼容 ") + rule.name + " " + std::to_string(*year);
  }
  return {};
}

std::string type_label(const std::string& kind, const std::string& host) {
  if (kind != "plugin") return "素材";
  if (host == "sketchup") return "SketchUp 插件";
  if (host == "3dsmax") return "3ds Max 插件";
  return "Photoshop 插件";
}

}  // namespace

int compare_versions(std::string_view a, std::string_view b) {
  const auto left = digit_runs(a), right = digit_runs(b);
  if (left.empty() || right.empty()) return a < b ? -1 : a > b ? 1 : 0;
  for (std::size_t i = 0; i < std::max(left.size(), right.size()); ++i) {
    const auto x = i < left.size() ? left[i] : 0, y = i < right.size() ? right[i] : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

std::vector<CatalogRow> catalog_rows(const json& bootstrap, const json& workspace) {
  std::map<std::string, std::string> installed;
  if (auto list = workspace.find("installed"); list != workspace.end() && list->is_array()) {
    for (const auto& record : *list) installed[text(record, "item_id")] = text(record, "version");
  }
  std::vector<CatalogRow> rows;
  const auto catalog = bootstrap.find("catalog");
  if (catalog == bootstrap.end() || !catalog->contains("items")) return rows;
  const bool macos = text(bootstrap, "platform") == "macos";
  for (const auto& item : (*catalog)["items"]) {
    CatalogRow row;
    row.id = text(item, "id");
    row.name = text(item, "name");
    row.kind = text(item, "kind");
    row.host = text(item, "host");
    row.item = item;
    if (auto source = item.find("source"); source != item.end() && source->is_string()) {
      row.source = source->get<std::string>();
    }
    auto release = item.find("latest_release");
    row.catalog_version = release != item.end() && release->is_object() ? text(*release, "version")
                                                                        : text(item, "version");
    if (auto found = installed.find(row.id); found != installed.end()) {
      row.installed_version = found->second;
    }
    row.type_label = type_label(row.kind, row.host);
    const bool plugin = row.kind == "plugin";
    std::string mismatch;
    if (plugin && row.host == "photoshop")
      mismatch = incompatibility(bootstrap, item, rule_of(PluginHost::Photoshop));
    if (plugin && row.host == "sketchup")
      mismatch = incompatibility(bootstrap, item, rule_of(PluginHost::SketchUp));

    auto judge = [&](std::string_view state, std::string label) {
      row.state = std::string(state);
      row.state_label = std::move(label);
    };
    if (item.value("coming_soon", false)) {
      judge(kStateComingSoon, "即将上线");
    } else if (text(item, "delivery") == "external") {
      judge(kStateExternalLink, "网盘资源");
    } else if (plugin && row.host == "3dsmax" && macos) {
      judge(kStateUnsupported, "仅支持 Windows");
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

nlohmann::ordered_json to_json(const CatalogRow& row) {
  nlohmann::ordered_json out;
  out["id"] = row.id;
  out["name"] = row.name;
  out["kind"] = row.kind;
  out["host"] = row.host;
  out["catalog_version"] = row.catalog_version;
  out["installed_version"] =
      row.installed_version ? nlohmann::ordered_json(*row.installed_version) : nullptr;
  out["state"] = row.state;
  if (auto notes = release_notes(row)) out["release_notes"] = *notes;
  if (row.source) out["source"] = *row.source;
  return out;
}

std::optional<std::string> release_notes(const CatalogRow& row) {
  const auto notes = row.item.find("release_notes");
  if (notes == row.item.end() || !notes->is_string()) return std::nullopt;
  return notes->get<std::string>();
}

}  // namespace qelmar::desktop::cli
