// Feeds arbitrary bytes to the catalog reader and the validation rules. Besides crashes and
// sanitizer reports it checks one property: a catalog that reads is written and read back equal.

#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "core/model/catalog_json.hpp"
#include "core/model/identifier.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qelmar;
  const std::span<const std::uint8_t> bytes(data, size);
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  (void)validate_identifier(text);
  (void)is_blank(text);

  if (auto item = catalog_item_from_json_text(text)) (void)item->validate();

  auto catalog = catalog_from_json_bytes(bytes);
  if (!catalog) return 0;
  (void)catalog->validate();
  for (const JsonStyle style : {JsonStyle::Compact, JsonStyle::Pretty}) {
    auto written = to_json_text(*catalog, style);
    if (!written) std::abort();  // everything read is valid UTF-8, so writing cannot fail
    auto back = catalog_from_json_text(*written);
    if (!back || *back != *catalog) std::abort();
  }
  return 0;
}
