/*
 * Turns desired-state JSON into a DesiredState, stopping at the first fault. parse_desired_state
 * checks the outer shape, has read_item check and normalise one entry at a time, and itself
 * watches for ids named twice, which a single entry can't show. Faults found in an entry are
 * reported with its index, so that whoever wrote the JSON can find it.
 */
#include "core/fleet/desired_state.hpp"

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>

#include "core/model/identifier.hpp"
#include "core/model/json_fields.hpp"
#include "core/model/strict_json.hpp"

namespace qelmar {
namespace {

bool is_hex_digest(std::string_view text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Index 2 with id "wood" gives "items[2] (wood): ..."; an empty id drops the parentheses.
CoreError entry_error(std::size_t index, std::string_view id, std::string_view what) {
  std::string where = "items[" + std::to_string(index) + "]";
  if (!id.empty()) where += " (" + std::string(id) + ")";
  return CoreError::invalid_catalog(where + ": " + std::string(what));
}

Result<DesiredItem> read_item(const nlohmann::json& value, std::size_t index) {
  const std::string where = "items[" + std::to_string(index) + "]";
  QELMAR_LET(fields, JsonFields::of(value, where));
  DesiredItem item;
  QELMAR_TRY(item.id, fields.required_string("id"));
  if (auto valid = validate_identifier(item.id); !valid) {
    return fail(entry_error(index, item.id, valid.error().to_string()));
  }
  QELMAR_TRY(item.version, fields.optional_string("version"));
  // A missing version means the catalog's own, so an empty text is refused rather than left
  // ambiguous.
  if (item.version && item.version->empty()) {
    return fail(entry_error(index, item.id, "version must not be empty"));
  }
  QELMAR_TRY(item.sha256, fields.optional_string("sha256"));
  if (item.sha256) {
    if (!is_hex_digest(*item.sha256)) {
      return fail(entry_error(index, item.id, "sha256 must be 64 hexadecimal digits"));
    }
    // Both letter cases are accepted above but one is kept, so digests that differ only in case
    // compare equal in DesiredItem.
    item.sha256 = lower(*item.sha256);
  }
  std::string state;
  QELMAR_TRY(state, fields.string_or("state", "present"));
  if (state != "present" && state != "absent") {
    return fail(entry_error(index, item.id,
                            "state must be \"present\" or \"absent\", not \"" + state + "\""));
  }
  item.present = state == "present";
  if (!item.present && (item.version || item.sha256)) {
    return fail(entry_error(index, item.id, "an absent item names no version or sha256"));
  }
  return item;
}

}  // namespace

// The pointer leads into items and is valid only until that vector changes or goes away; null
// means no entry has the id.
const DesiredItem* DesiredState::find(std::string_view id) const {
  auto it = std::find_if(items.begin(), items.end(),
                         [&](const DesiredItem& item) { return item.id == id; });
  return it == items.end() ? nullptr : &*it;
}

Result<DesiredState> parse_desired_state(std::string_view text) {
  QELMAR_LET(root, parse_strict_json(text));
  QELMAR_LET(fields, JsonFields::of(root));
  const nlohmann::json* items = fields.find("items");
  if (items == nullptr || !items->is_array()) {
    return fail(CoreError::invalid_catalog("items: expected an array"));
  }
  DesiredState state;
  std::map<std::string, std::size_t, std::less<>> seen;
  for (std::size_t i = 0; i < items->size(); ++i) {
    QELMAR_LET(item, read_item((*items)[i], i));
    // Each earlier entry was either stored or ended the parse, so a position in state.items is
    // also the index in the JSON. With "wood" present at 0 and absent at 2, the text is "items[2]
    // (wood): named both present and absent (also items[0])".
    if (auto earlier = seen.find(item.id); earlier != seen.end()) {
      const auto& first = state.items[earlier->second];
      return fail(
          entry_error(i, item.id,
                      first.present != item.present
                          ? "named both present and absent (also items[" +
                                std::to_string(earlier->second) + "])"
                          : "duplicate id (also items[" + std::to_string(earlier->second) + "])"));
    }
    // The size before push_back is the position this item is about to take, and the id must be
    // copied before the item is moved.
    seen.emplace(item.id, state.items.size());
    state.items.push_back(std::move(item));
  }
  return state;
}

}  // namespace qelmar
