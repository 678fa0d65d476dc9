#include "desktop/catalog/demo_catalog.hpp"

#include <string>

#include "core/model/catalog_json.hpp"

namespace qelmar::desktop {

TextResult<Catalog> demo_catalog(std::string_view vendor_host) {
  constexpr std::string_view placeholder = "{{vendor_host}}";
  std::string text(demo_catalog_template());
  for (auto at = text.find(placeholder); at != std::string::npos;
       at = text.find(placeholder, at + vendor_host.size())) {
    text.replace(at, placeholder.size(), vendor_host);
  }
  auto catalog = catalog_from_json_text(text);
  if (!catalog) return tl::unexpected(catalog.error().to_string());
  if (auto valid = catalog->validate(); !valid) return tl::unexpected(valid.error().to_string());
  return std::move(*catalog);
}

}  // namespace qelmar::desktop
