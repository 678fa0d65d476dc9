/*
 * Loads managed settings from a property list and turns them into a ManagedPolicy.
 * read_managed_policy reads the file, has libplist parse it, converts the tree with to_json and
 * hands the result to read_policy, so the rules for the keys work on JSON alone and no plist node
 * outlives the call. The first value of a wrong type or shape fails the whole policy, while a
 * missing key leaves its setting as it was in a fresh ManagedPolicy.
 */
#include "core/fleet/managed_policy.hpp"

#include <plist/plist.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <system_error>

#include "core/catalog/studio_sources.hpp"
#include "core/model/identifier.hpp"
#include "core/trust/minisign.hpp"

namespace qelmar {
namespace {

namespace fs = std::filesystem;

// Besides bounding memory, the limit keeps the length well within the 32 bits that
// plist_from_memory takes.
constexpr std::uintmax_t kMaxPolicyBytes = 4 * 1024 * 1024;

// plist_free releases a node with all its children, so only the root is held this way and nodes
// taken from it die with it.
struct PlistDeleter {
  void operator()(plist_t node) const noexcept { plist_free(node); }
};
using Plist = std::unique_ptr<std::remove_pointer_t<plist_t>, PlistDeleter>;

CoreError key_error(std::string_view key, std::string_view expected);

// A studio catalog: a dictionary of Name, URL (https) and Key (the minisign public key that
// signs it). A source without a key is no source.
Result<PolicyCatalogSource> read_catalog_source(const nlohmann::json& entry) {
  constexpr std::string_view expected = "a list of dictionaries with Name, URL (https) and Key";
  // A missing or non-text value becomes empty text, so a missing URL, for one, is refused by the
  // length check below.
  auto text = [&](const char* key) -> std::string {
    const auto it = entry.find(key);
    return it != entry.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  if (!entry.is_object()) return fail(key_error("CatalogSources", expected));
  PolicyCatalogSource source{text("Name"), text("URL"), text("Key")};
  if (!validate_source_name(source.name) || !starts_with_https(source.url) ||
      source.url.size() <= 8 || !parse_minisign_public_key(source.key)) {
    return fail(key_error("CatalogSources", expected));
  }
  return source;
}

CoreError key_error(std::string_view key, std::string_view expected) {
  return CoreError::invalid_catalog(std::string(key) + ": expected " + std::string(expected));
}

// A property-list value as JSON (dictionaries, arrays, texts, booleans, integers, reals).
Result<nlohmann::json> to_json(plist_t node, const std::string& where) {
  // Each level adds its step to `where`, starting from an empty text at the root, so a date used
  // as the first source's name is reported as ".CatalogSources[0].Name: expected a text, number,
  // ...".
  switch (plist_get_node_type(node)) {
    case PLIST_STRING: {
      std::uint64_t length = 0;
      const char* text = plist_get_string_ptr(node, &length);
      return nlohmann::json(std::string(text != nullptr ? text : "", length));
    }
    case PLIST_BOOLEAN: {
      std::uint8_t value = 0;
      plist_get_bool_val(node, &value);
      return nlohmann::json(value != 0);
    }
    case PLIST_UINT: {
      std::uint64_t value = 0;
      plist_get_uint_val(node, &value);
      // Kept unsigned, which the is_number_unsigned check on CooldownHours depends on.
      return nlohmann::json(value);
    }
    case PLIST_REAL: {
      double value = 0;
      plist_get_real_val(node, &value);
      return nlohmann::json(value);
    }
    case PLIST_ARRAY: {
      auto array = nlohmann::json::array();
      const std::uint32_t size = plist_array_get_size(node);
      for (std::uint32_t i = 0; i < size; ++i) {
        std::string at = where;
        at.append("[").append(std::to_string(i)).append("]");
        QELMAR_LET(value, to_json(plist_array_get_item(node, i), at));
        array.push_back(std::move(value));
      }
      return array;
    }
    case PLIST_DICT: {
      auto object = nlohmann::json::object();
      plist_dict_iter iterator = nullptr;
      // libplist allocates the iterator, and it has to be freed by hand on both ways out of the
      // loop.
      plist_dict_new_iter(node, &iterator);
      for (;;) {
        char* key = nullptr;
        plist_t value = nullptr;
        plist_dict_next_item(node, iterator, &key, &value);
        if (key == nullptr) break;
        std::string name(key);
        std::free(key);  // NOLINT(cppcoreguidelines-no-malloc): libplist's allocation
        if (value == nullptr) continue;
        std::string at = where;
        at.append(".").append(name);
        // QELMAR_LET would return without freeing the iterator, so the failure is handled by hand.
        auto converted = to_json(value, at);
        if (!converted) {
          std::free(iterator);  // NOLINT(cppcoreguidelines-no-malloc)
          return fail(converted.error());
        }
        object[name] = std::move(*converted);
      }
      std::free(iterator);  // NOLINT(cppcoreguidelines-no-malloc)
      return object;
    }
    default:
      return fail(key_error(where, "a text, number, boolean, list or dictionary"));
  }
}

// Success with an empty optional means the key is missing, so false stays distinct from no value;
// managed_keys lists a key set to false as well.
Result<std::optional<bool>> optional_bool(const nlohmann::json& root, const char* key) {
  auto it = root.find(key);
  if (it == root.end()) return std::optional<bool>();
  if (!it->is_boolean()) return fail(key_error(key, "a boolean"));
  return std::optional<bool>(it->get<bool>());
}

Result<std::optional<std::vector<std::string>>> optional_texts(const nlohmann::json& root,
                                                               const char* key) {
  auto it = root.find(key);
  if (it == root.end()) return std::optional<std::vector<std::string>>();
  if (!it->is_array()) return fail(key_error(key, "a list of texts"));
  std::vector<std::string> texts;
  for (const auto& entry : *it) {
    // One empty or non-text element refuses the whole list, though a list with no elements is
    // accepted.
    if (!entry.is_string() || entry.get_ref<const std::string&>().empty()) {
      return fail(key_error(key, "a list of texts"));
    }
    texts.push_back(entry.get<std::string>());
  }
  return std::optional<std::vector<std::string>>(std::move(texts));
}

// "09:30" passes, "9:30" fails on length and "24:00" on the hour. The digits are checked first
// because stoi throws on text that doesn't start with a number, and the casts are there because
// isdigit is undefined for negative char values.
bool valid_time(const std::string& text) {
  if (text.size() != 5 || text[2] != ':') return false;
  if (!std::isdigit(static_cast<unsigned char>(text[0])) ||
      !std::isdigit(static_cast<unsigned char>(text[1])) ||
      !std::isdigit(static_cast<unsigned char>(text[3])) ||
      !std::isdigit(static_cast<unsigned char>(text[4]))) {
    return false;
  }
  return std::stoi(text.substr(0, 2)) < 24 && std::stoi(text.substr(3, 2)) < 60;
}

Result<std::optional<AutoUpdatePolicy>> auto_update(const nlohmann::json& root) {
  auto it = root.find("AutoUpdate");
  if (it == root.end()) return std::optional<AutoUpdatePolicy>();
  AutoUpdatePolicy policy;
  if (it->is_boolean()) {
    policy.enabled = it->get<bool>();
    return std::optional<AutoUpdatePolicy>(policy);
  }
  if (!it->is_object()) return fail(key_error("AutoUpdate", "a boolean or a dictionary"));
  auto enabled = optional_bool(*it, "Enabled");
  // The error from optional_bool names only "Enabled", so it is replaced by one with the full key.
  if (!enabled) return fail(key_error("AutoUpdate.Enabled", "a boolean"));
  // A dictionary without Enabled turns updates on, so giving At or CooldownHours alone is enough.
  policy.enabled = enabled->value_or(true);
  if (auto at = it->find("At"); at != it->end()) {
    if (!at->is_string() || !valid_time(at->get<std::string>())) {
      return fail(key_error("AutoUpdate.At", "a time HH:MM"));
    }
    policy.at = at->get<std::string>();
  }
  if (auto hours = it->find("CooldownHours"); hours != it->end()) {
    // The bound is 24 * 365 = 8760, so 8760 passes and 8761 is refused. Comparing at 64 bits keeps
    // a huge number from being cut to a small one by the 32-bit read below.
    if (!hours->is_number_unsigned() || hours->get<std::uint64_t>() > 24 * 365) {
      return fail(key_error("AutoUpdate.CooldownHours", "a whole number of hours"));
    }
    policy.cooldown_hours = hours->get<std::uint32_t>();
  }
  return std::optional<AutoUpdatePolicy>(policy);
}

Result<ManagedPolicy> read_policy(const nlohmann::json& root) {
  ManagedPolicy policy;
  if (auto file = root.find("DesiredStateFile"); file != root.end()) {
    if (!file->is_string() || file->get_ref<const std::string&>().empty()) {
      return fail(key_error("DesiredStateFile", "a path"));
    }
    policy.desired_state_file = fs::path(file->get<std::string>());
  }
  if (auto inline_state = root.find("DesiredState"); inline_state != root.end()) {
    if (!inline_state->is_object()) return fail(key_error("DesiredState", "a dictionary"));
    // Only the outer shape is checked here; the content is kept as JSON.
    policy.desired_state = *inline_state;
  }
  if (auto sources = root.find("CatalogSources"); sources != root.end()) {
    if (!sources->is_array()) return fail(key_error("CatalogSources", "a list"));
    std::vector<PolicyCatalogSource> list;
    for (const auto& entry : *sources) {
      auto source = read_catalog_source(entry);
      QELMAR_CHECK(source);
      list.push_back(std::move(*source));
    }
    policy.catalog_sources = std::move(list);
  }
  QELMAR_TRY(policy.allow_user_sources, optional_bool(root, "AllowUserSources"));
  QELMAR_TRY(policy.mirrors, optional_texts(root, "Mirrors"));
  QELMAR_TRY(policy.disable_self_update, optional_bool(root, "DisableSelfUpdate"));
  std::optional<std::vector<std::string>> blocked;
  QELMAR_TRY(blocked, optional_texts(root, "BlockedItems"));
  // blocked_items is a plain list, so managed_keys reports an empty BlockedItems no more than a
  // missing one.
  if (blocked) policy.blocked_items = std::move(*blocked);
  QELMAR_TRY(policy.auto_update, auto_update(root));
  return policy;
}

}  // namespace

bool ManagedPolicy::blocks(std::string_view item_id) const {
  return std::find(blocked_items.begin(), blocked_items.end(), item_id) != blocked_items.end();
}

std::vector<std::string> ManagedPolicy::managed_keys() const {
  std::vector<std::string> keys;
  if (desired_state_file) keys.emplace_back("DesiredStateFile");
  if (desired_state) keys.emplace_back("DesiredState");
  if (catalog_sources) keys.emplace_back("CatalogSources");
  if (allow_user_sources) keys.emplace_back("AllowUserSources");
  if (mirrors) keys.emplace_back("Mirrors");
  if (disable_self_update) keys.emplace_back("DisableSelfUpdate");
  if (!blocked_items.empty()) keys.emplace_back("BlockedItems");
  if (auto_update) keys.emplace_back("AutoUpdate");
  return keys;
}

Result<std::optional<ManagedPolicy>> read_managed_policy(const fs::path& file) {
  std::error_code ec;
  if (!fs::exists(file, ec)) return std::optional<ManagedPolicy>();
  const auto size = fs::file_size(file, ec);
  if (ec) return fail(CoreError::io(ec, file.string() + ": " + ec.message()));
  if (size > kMaxPolicyBytes) return fail(CoreError::invalid_catalog("the file is too large"));
  std::ifstream in(file, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The iterators set no stream flags, so this catches a file that couldn't be opened.
  if (!in && !in.eof()) {
    return fail(CoreError::io(std::make_error_code(std::errc::io_error), file.string()));
  }
  // Starts null so that bytes libplist can't parse end in the null check below; Plist takes
  // ownership before any later return.
  plist_t raw = nullptr;
  plist_from_memory(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &raw);
  Plist root(raw);
  if (!root || plist_get_node_type(root.get()) != PLIST_DICT) {
    return fail(CoreError::invalid_catalog("not a property-list dictionary"));
  }
  // The whole tree is converted first, so a value of an unsupported type, such as a date, is
  // refused even under a key that read_policy never looks at.
  QELMAR_LET(json, to_json(root.get(), ""));
  QELMAR_LET(policy, read_policy(json));
  return std::optional<ManagedPolicy>(std::move(policy));
}

// The parameter goes unread on Apple platforms, where managed preferences have a fixed place;
// elsewhere the caller's path is handed back.
fs::path managed_policy_path([[maybe_unused]] const fs::path& fallback) {
#ifdef __APPLE__
  return "/Library/Managed Preferences/com.varnel.plist";
#else
  return fallback;
#endif
}

}  // namespace qelmar
