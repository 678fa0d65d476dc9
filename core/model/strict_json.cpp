#include "core/model/strict_json.hpp"

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace qelmar {
namespace {

using nlohmann::json;

// nlohmann's texts begin with "[json.exception.parse_error.101] "; the tag adds nothing for a
// reader of the message.
std::string without_exception_tag(std::string_view text) {
  if (text.starts_with("[json.exception.")) {
    const auto end = text.find("] ");
    if (end != std::string_view::npos) text.remove_prefix(end + 2);
  }
  return std::string(text);
}

// Builds the document like nlohmann's own DOM parser, but refuses a key that an object already
// holds. The stack holds the open objects and arrays; `pending_` is the slot of the last key.
// `Json` is json (keys sorted) or ordered_json (keys in the document's order).
template <class Json>
class StrictDomBuilder {
 public:
  explicit StrictDomBuilder(Json& root) : root_(root) {}

  bool null() { return put(nullptr) != nullptr; }
  bool boolean(bool value) { return put(value) != nullptr; }
  bool number_integer(typename Json::number_integer_t value) { return put(value) != nullptr; }
  bool number_unsigned(typename Json::number_unsigned_t value) { return put(value) != nullptr; }
  bool number_float(typename Json::number_float_t value, const std::string&) {
    return put(value) != nullptr;
  }
  bool string(typename Json::string_t& value) { return put(std::move(value)) != nullptr; }
  bool binary(typename Json::binary_t&) {
    error_ = "binary values are not JSON";
    return false;
  }

  bool start_object(std::size_t) {
    stack_.push_back(put(nlohmann::json::value_t::object));
    return true;
  }
  bool key(typename Json::string_t& name) {
    auto& object = stack_.back()->template get_ref<typename Json::object_t&>();
    if (object.find(name) != object.end()) {
      error_ = "duplicate field `" + name + "`";
      return false;
    }
    auto slot = object.emplace(std::move(name), Json()).first;
    pending_ = &slot->second;
    return true;
  }
  bool end_object() {
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) {
    stack_.push_back(put(nlohmann::json::value_t::array));
    return true;
  }
  bool end_array() {
    stack_.pop_back();
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    error_ = without_exception_tag(ex.what());
    return false;
  }

  const std::string& error() const { return error_; }

 private:
  template <class Value>
  Json* put(Value&& value) {
    if (stack_.empty()) {
      root_ = Json(std::forward<Value>(value));
      return &root_;
    }
    Json* top = stack_.back();
    if (top->is_array()) {
      auto& array = top->template get_ref<typename Json::array_t&>();
      array.emplace_back(std::forward<Value>(value));
      return &array.back();
    }
    *pending_ = Json(std::forward<Value>(value));
    return pending_;
  }

  Json& root_;
  std::vector<Json*> stack_;
  Json* pending_ = nullptr;
  std::string error_;
};

template <class Json>
Result<Json> parse_strict(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) {
    return fail(CoreError::json("a byte-order mark is not allowed before the JSON value"));
  }
  // nlohmann's lexer takes a NUL byte for the end of the input, which would let anything after
  // it pass unread. A raw NUL is never valid JSON (not even inside a string), so refuse it here.
  if (const auto nul = text.find('\0'); nul != std::string_view::npos) {
    return fail(CoreError::json("parse error at byte " + std::to_string(nul + 1) +
                                ": a NUL byte is not allowed in JSON"));
  }
  Json root;
  StrictDomBuilder<Json> builder(root);
  try {
    // strict = true: anything but white space after the value is an error.
    const bool ok =
        Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json,
                        /*strict=*/true,
                        /*ignore_comments=*/false);
    if (!ok) {
      return fail(CoreError::json(builder.error().empty() ? "invalid JSON" : builder.error()));
    }
  } catch (const nlohmann::json::exception& ex) {
    return fail(CoreError::json(without_exception_tag(ex.what())));
  }
  return root;
}

}  // namespace

Result<json> parse_strict_json(std::string_view text) { return parse_strict<json>(text); }

Result<nlohmann::ordered_json> parse_strict_ordered_json(std::string_view text) {
  return parse_strict<nlohmann::ordered_json>(text);
}

Result<json> parse_strict_json(std::span<const std::uint8_t> bytes) {
  return parse_strict_json(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

Result<std::string> dump_json(const nlohmann::ordered_json& value, JsonStyle style) {
  try {
    return value.dump(style == JsonStyle::Pretty ? 2 : -1);
  } catch (const nlohmann::ordered_json::exception& ex) {
    return fail(CoreError::json(without_exception_tag(ex.what())));
  }
}

}  // namespace qelmar
