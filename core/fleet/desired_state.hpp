#pragma once
// The desired state of a machine ("qelmar.json"): the catalog items it should have, each at an
// exact version or at whatever the catalog offers, and the items it must not have. Read
// strictly; every refusal names the entry it is about.
//
//   {"items": [{"id": "wood", "version": "1.0.0", "sha256": "…", "state": "present"},
//              {"id": "bricks", "state": "absent"}],
//    "sources": [...]}

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/error.hpp"

namespace qelmar {

struct DesiredItem {
  std::string id;
  std::optional<std::string> version;  // exact; nothing: the catalog's version
  std::optional<std::string> sha256;   // lower-case hexadecimal; the package must have it
  bool present = true;                 // "state": "present" (default) or "absent"

  bool operator==(const DesiredItem&) const = default;
};

struct DesiredState {
  std::vector<DesiredItem> items;  // in the file's order, each id once

  const DesiredItem* find(std::string_view id) const;
};

// Json for text that is not JSON; InvalidCatalog naming the entry ("items[2] (wood): …") for
// a wrong shape, a bad id, version or digest, an unknown state, an id named twice, or an id
// that is both present and absent. Unknown keys are ignored ("sources" belongs to the catalog
// sources).
Result<DesiredState> parse_desired_state(std::string_view text);

}  // namespace qelmar
