/*
 * Reads typed fields out of a parsed JSON object and words the errors. The getters look a key up
 * through find() and differ in how they treat absence: the required ones fail, the _or ones return
 * a fallback and the optional ones return an empty value. Field errors pass through error(), which
 * puts the object's path in front.
 */
#include "core/model/json_fields.hpp"

namespace qelmar {

std::string describe_json_type(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return "a boolean";
    case nlohmann::json::value_t::string:
      return "a string";
    case nlohmann::json::value_t::number_integer:
      // The library can also hold a non-negative number as signed, so the sign is tested before
      // the wording is chosen.
      return value.get<std::int64_t>() < 0 ? "a negative integer" : "an integer";
    case nlohmann::json::value_t::number_unsigned:
      return "an unsigned integer";
    case nlohmann::json::value_t::number_float:
      return "a floating-point number";
    case nlohmann::json::value_t::object:
      return "an object";
    case nlohmann::json::value_t::array:
      return "an array";
    // Reached for the library's binary and discarded kinds, which have no JSON form.
    default:
      return "a non-JSON value";
  }
}

// The result refers to the object inside value instead of copying it, so value must outlive it and
// any pointer that find() returns.
Result<JsonFields> JsonFields::of(const nlohmann::json& value, std::string where) {
  if (!value.is_object()) {
    std::string text = "invalid type: " + describe_json_type(value) + ", expected an object";
    return fail(CoreError::json(where.empty() ? text : where + ": " + text));
  }
  return JsonFields(value.get_ref<const nlohmann::json::object_t&>(), std::move(where));
}

// Null means the key is absent. A key holding JSON null still gives a pointer, which lets callers
// tell the two apart.
const nlohmann::json* JsonFields::find(std::string_view key) const {
  const auto it = object_->find(key);
  return it == object_->end() ? nullptr : &it->second;
}

std::string JsonFields::path_of(std::string_view key) const {
  return where_.empty() ? std::string(key) : where_ + "." + std::string(key);
}

CoreError JsonFields::error(std::string_view text) const {
  return CoreError::json(where_.empty() ? std::string(text) : where_ + ": " + std::string(text));
}

CoreError JsonFields::missing(std::string_view key) const {
  return error("missing field `" + std::string(key) + "`");
}

CoreError JsonFields::wrong_type(std::string_view key, const nlohmann::json& found,
                                 std::string_view expected) const {
  return error("invalid type for `" + std::string(key) + "`: " + describe_json_type(found) +
               ", expected " + std::string(expected));
}

Result<std::string> JsonFields::required_string(std::string_view key) const {
  const nlohmann::json* v = find(key);
  if (!v) return fail(missing(key));
  if (!v->is_string()) return fail(wrong_type(key, *v, "a string"));
  return v->get_ref<const std::string&>();
}

// The fallback replaces an absent key only; a key holding null fails as a wrong type.
Result<std::string> JsonFields::string_or(std::string_view key, std::string_view fallback) const {
  const nlohmann::json* v = find(key);
  if (!v) return std::string(fallback);
  if (!v->is_string()) return fail(wrong_type(key, *v, "a string"));
  return v->get_ref<const std::string&>();
}

Result<std::optional<std::string>> JsonFields::optional_string(std::string_view key) const {
  const nlohmann::json* v = find(key);
  if (!v || v->is_null()) return std::optional<std::string>();
  if (!v->is_string()) return fail(wrong_type(key, *v, "a string or null"));
  return std::optional<std::string>(v->get_ref<const std::string&>());
}

Result<bool> JsonFields::bool_or(std::string_view key, bool fallback) const {
  const nlohmann::json* v = find(key);
  if (!v) return fallback;
  if (!v->is_boolean()) return fail(wrong_type(key, *v, "a boolean"));
  return v->get<bool>();
}

// width serves both as the expected type in a type error and as the range in an overflow error.
// With a max of 65535, 2025 passes and 70000 "does not fit", while -1 and 2025.0 are type errors.
Result<std::uint64_t> JsonFields::unsigned_value(std::string_view key, const nlohmann::json& v,
                                                 std::uint64_t max, std::string_view width) const {
  std::uint64_t n = 0;
  if (v.is_number_unsigned()) {
    n = v.get<std::uint64_t>();
  } else if (v.is_number_integer() && v.get<std::int64_t>() >= 0) {
    // Values built in memory (not parsed) may hold a non-negative number as signed.
    n = static_cast<std::uint64_t>(v.get<std::int64_t>());
  } else {
    return fail(wrong_type(key, v, width));
  }
  // Checked at full 64-bit width, so a value that is too large is reported before anything narrows
  // it.
  if (n > max) {
    return fail(error("invalid value for `" + std::string(key) + "`: " + std::to_string(n) +
                      " does not fit in " + std::string(width)));
  }
  return n;
}

}  // namespace qelmar
