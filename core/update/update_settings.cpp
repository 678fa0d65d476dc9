/*
 * Fills the placeholders of an endpoint address and builds the updater's user agent, both as plain
 * text work without shared state.
 */
#include "core/update/update_settings.hpp"

#include <utility>

namespace qelmar {
namespace {

// The search resumes after the inserted text, so a value that contains the placeholder itself is
// not expanded again and the loop ends. `from` must not be empty.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace

std::string expand_endpoint(std::string_view endpoint, std::string_view current_version,
                            std::string_view target, std::string_view arch,
                            std::string_view bundle_type) {
  std::string url(endpoint);
  const std::pair<std::string_view, std::string_view> values[] = {
      {"current_version", current_version},
      {"target", target},
      {"arch", arch},
      {"bundle_type", bundle_type},
  };
  // Each name is tried in plain form and with all-upper or all-lower percent-encoding.
  for (const auto& [name, value] : values) {
    const std::string key(name);
    replace_all(url, "{{" + key + "}}", value);
    replace_all(url, "%7B%7B" + key + "%7D%7D", value);
    replace_all(url, "%7b%7b" + key + "%7d%7d", value);
  }
  return url;
}

std::string update_user_agent(const UpdateSettings& settings) {
  return "qelmar-updater/" + settings.current_version;
}

}  // namespace qelmar
