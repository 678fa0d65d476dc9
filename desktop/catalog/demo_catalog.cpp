/*
 * Fills the vendor host into the built-in catalog text, then parses and validates it.
 */
#include "desktop/catalog/demo_catalog.hpp"

#include <string>

#include "core/model/catalog_json.hpp"

namespace qelmar::desktop {

TextResult<Catalog> demo_catalog(std::string_view vendor_host) {
  constexpr std::string_view placeholder = "{{vendor_host}}";
  std::string text(demo_catalog_template());
  // The search resumes behind the inserted host: a host of 9 characters put at 20 continues at 29,
  // so inserted text is not scanned again.
  for (auto at = text.find(placeholder); at != std::string::npos;
       at = text.find(placeholder, at + vendor_host.size())) {
    text.replace(at, placeholder.size(), vendor_host);
  }
  auto catalog = catalog_from_json_text(text);
  QELMAR_CHECK_WITH(catalog, error_text);
  QELMAR_CHECK_WITH(catalog->validate(), error_text);
  return std::move(*catalog);
}

}  // namespace qelmar::desktop
