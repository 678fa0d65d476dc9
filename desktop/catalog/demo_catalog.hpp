#pragma once
// The demo catalog built into the program: four plugin rows that are always available.

#include <string_view>

#include "core/model/catalog.hpp"
#include "desktop/shell_context.hpp"
#include "desktop/text_result.hpp"

namespace qelmar::desktop {

// The built-in document. Addresses on the vendor's download server are written with the
// placeholder "{{vendor_host}}" in place of the server's host; the build fills in the demo
// placeholder domain and the digests and sizes of the sample packages.
std::string_view demo_catalog_template();

// The built-in document with the vendor host filled in, read and validated. Fails with the JSON
// reader's message or with the display text of the validation error.
TextResult<Catalog> demo_catalog(std::string_view vendor_host);

}  // namespace qelmar::desktop
