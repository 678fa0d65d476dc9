#pragma once
// Typed, strict access to the members of one parsed JSON object, for the readers of records.
// An absent key takes the caller's default; `null` is accepted only by the optional readers;
// a wrong type or a number outside its width is an error. Every error is CoreError Json whose
// text names the key, prefixed by where the object sits in its document ("items[2]: ...").

#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/error/error.hpp"

namespace qelmar {

class JsonFields {
 public:
  // Fails unless `value` is an object. `where` locates it in the document; empty for the root.
  static Result<JsonFields> of(const nlohmann::json& value, std::string where = {});

  // The member, or nullptr when the key is absent.
  const nlohmann::json* find(std::string_view key) const;
  // Where a member sits, for nested readers: "items[2].latest_release".
  std::string path_of(std::string_view key) const;

  Result<std::string> required_string(std::string_view key) const;
  Result<std::string> string_or(std::string_view key, std::string_view fallback) const;
  Result<std::optional<std::string>> optional_string(std::string_view key) const;
  Result<bool> bool_or(std::string_view key, bool fallback) const;

  template <class T>
  Result<T> required_unsigned(std::string_view key) const {
    const nlohmann::json* v = find(key);
    if (!v) return fail(missing(key));
    return narrow<T>(key, *v);
  }
  template <class T>
  Result<T> unsigned_or(std::string_view key, T fallback) const {
    const nlohmann::json* v = find(key);
    if (!v) return fallback;
    return narrow<T>(key, *v);
  }
  template <class T>
  Result<std::optional<T>> optional_unsigned(std::string_view key) const {
    const nlohmann::json* v = find(key);
    if (!v || v->is_null()) return std::optional<T>();
    auto n = narrow<T>(key, *v);
    if (!n) return fail(n.error());
    return std::optional<T>(*n);
  }

  // Reads a string member and maps it through `parse` (an enumeration's parse function).
  template <class E, class Parse>
  Result<E> enumeration(std::string_view key, std::optional<E> fallback, Parse parse,
                        std::string_view expected) const {
    const nlohmann::json* v = find(key);
    if (!v) {
      if (fallback) return *fallback;
      return fail(missing(key));
    }
    if (!v->is_string()) return fail(wrong_type(key, *v, "a string"));
    const auto& text = v->get_ref<const std::string&>();
    if (auto value = parse(text)) return *value;
    return fail(error("unknown variant `" + text + "` for `" + std::string(key) +
                      "`, expected one of " + std::string(expected)));
  }

  CoreError error(std::string_view text) const;
  CoreError missing(std::string_view key) const;
  CoreError wrong_type(std::string_view key, const nlohmann::json& found,
                       std::string_view expected) const;

 private:
  JsonFields(const nlohmann::json::object_t& object, std::string where)
      : object_(&object), where_(std::move(where)) {}

  Result<std::uint64_t> unsigned_value(std::string_view key, const nlohmann::json& v,
                                       std::uint64_t max, std::string_view width) const;
  template <class T>
  Result<T> narrow(std::string_view key, const nlohmann::json& v) const {
    constexpr int bits = std::numeric_limits<T>::digits;
    auto n = unsigned_value(key, v, std::numeric_limits<T>::max(),
                            bits == 16   ? "an unsigned 16-bit integer"
                            : bits == 32 ? "an unsigned 32-bit integer"
                                         : "an unsigned 64-bit integer");
    if (!n) return fail(n.error());
    return static_cast<T>(*n);
  }

  const nlohmann::json::object_t* object_;
  std::string where_;
};

// A short name of a JSON value's type for messages: "null", "a string", "a negative integer"...
std::string describe_json_type(const nlohmann::json& value);

}  // namespace qelmar
