#pragma once
// JSON form of Catalog, CatalogItem and LatestRelease.
//
// Reading is strict: defaults apply to absent optional keys, unknown keys are ignored, a repeated
// key, `null` where the type does not allow it, a wrong type, a number outside its width (or a
// negative, fractional or exponent number where an unsigned integer is due), an unknown
// enumeration string, a byte-order mark or trailing content are errors. Every reading failure is
// CoreError Json whose text names the offending key where there is one (for a missing key, the
// key's name). Reading does not validate: call validate() before using what was read.
//
// Writing puts every key in declaration order, absent optional values as null, enumerations as
// their strings; reading a written document back yields equal values.

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <span>
#include <string>
#include <string_view>

#include "core/error/error.hpp"
#include "core/model/catalog.hpp"
#include "core/model/strict_json.hpp"

namespace qelmar {

// From a whole UTF-8 document (text or byte buffer).
Result<Catalog> catalog_from_json_text(std::string_view text);
Result<Catalog> catalog_from_json_bytes(std::span<const std::uint8_t> bytes);
Result<CatalogItem> catalog_item_from_json_text(std::string_view text);

// From a JSON value that is already parsed (for example a command argument). Repeated keys can
// no longer be seen in a parsed value: parse the text with parse_strict_json to catch them.
Result<CatalogItem> catalog_item_from_json(const nlohmann::json& value);
Result<LatestRelease> latest_release_from_json(const nlohmann::json& value);

// To a JSON value with keys in declaration order.
nlohmann::ordered_json to_json(const Catalog& catalog);
nlohmann::ordered_json to_json(const CatalogItem& item);
nlohmann::ordered_json to_json(const LatestRelease& release);

// To text; compact for command results, Pretty for cache files. Fails with CoreError Json only
// when a text field holds invalid UTF-8.
Result<std::string> to_json_text(const Catalog& catalog, JsonStyle style = JsonStyle::Compact);
Result<std::string> to_json_text(const CatalogItem& item, JsonStyle style = JsonStyle::Compact);
Result<std::string> to_json_text(const LatestRelease& release,
                                 JsonStyle style = JsonStyle::Compact);

}  // namespace qelmar
