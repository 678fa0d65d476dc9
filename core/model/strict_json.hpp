#pragma once
// The strict JSON reader below the catalog schema. It accepts standard JSON (RFC 8259) and,
// in addition, rejects: a key repeated in one object (anywhere in the document), a UTF-8
// byte-order mark, and anything but white space after the value. Failures are CoreError Json.

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <span>
#include <string_view>

#include "core/error/error.hpp"

namespace qelmar {

// Parses a whole UTF-8 document into a JSON value. Numbers keep nlohmann's three kinds
// (unsigned, signed, floating), so callers can tell a negative or fractional number from an
// unsigned one; a number too large for 64 bits arrives as floating.
Result<nlohmann::json> parse_strict_json(std::string_view text);
Result<nlohmann::json> parse_strict_json(std::span<const std::uint8_t> bytes);
// The same, with every object's keys kept in the document's order.
Result<nlohmann::ordered_json> parse_strict_ordered_json(std::string_view text);

// Writing: compact (no blanks) or indented by two spaces with one key per line.
enum class JsonStyle { Compact, Pretty };

// Serialises a value; fails with CoreError Json when a string holds invalid UTF-8.
Result<std::string> dump_json(const nlohmann::ordered_json& value, JsonStyle style);

}  // namespace qelmar
