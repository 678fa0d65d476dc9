#pragma once
// The rows of `qelmar list`: each catalog item of the assembled catalog (bootstrap's answer)
// with its installed version (workspace_state's answer) and one state, judged as the page's
// catalog cards judge them.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qelmar::desktop::cli {

// States, in the order they are judged; the first that applies wins.
inline constexpr std::string_view kStateComingSoon = "coming_soon";
inline constexpr std::string_view kStateExternalLink = "external_link";
inline constexpr std::string_view kStateUnsupported = "unsupported";  // not on this system
inline constexpr std::string_view kStateUpdateAvailable = "update_available";
inline constexpr std::string_view kStateInstalled = "installed";
inline constexpr std::string_view kStateIncompatibleHost = "incompatible_host";
inline constexpr std::string_view kStateAvailable = "available";

// The implicit moves are noexcept as the members' are; the check's throw is in nlohmann::json.
// NOLINTNEXTLINE(bugprone-exception-escape)
struct CatalogRow {
  std::string id;
  std::string name;
  std::string kind;             // "plugin" or "asset"
  std::string host;             // "photoshop", "sketchup", "3dsmax"
  std::string catalog_version;  // the resolved release's version, else the item's
  std::optional<std::string> installed_version;
  std::string state;
  std::string type_label;             // "Photoshop 插件", "素材", ...
  std::string state_label;            // the page's word for the state
  std::optional<std::string> source;  // the studio catalog it comes from
  nlohmann::json item;                // the catalog item as bootstrap answered it
};

std::vector<CatalogRow> catalog_rows(const nlohmann::json& bootstrap,
                                     const nlohmann::json& workspace);

// The row's JSON for `--json`: id, name, kind, host, catalog_version, installed_version, state,
// and release_notes and source (a studio catalog's name) where they apply.
nlohmann::ordered_json to_json(const CatalogRow& row);

// What the catalog says the offered version changes, if it says anything.
std::optional<std::string> release_notes(const CatalogRow& row);

// Compares two version texts by their runs of digits, as the page does; -1, 0 or 1.
int compare_versions(std::string_view a, std::string_view b);

}  // namespace qelmar::desktop::cli
