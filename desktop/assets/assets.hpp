#pragma once
// Looking up and decompressing embedded files, and the HTTP-style answer the window's app scheme
// gives for a URL path.

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/assets/embedded.hpp"

namespace qelmar::desktop {

// Decompresses `file` into `out`; false when the stream is corrupt or its size is not the
// recorded one.
bool decompress(const EmbeddedFile& file, std::string& out);

// The MIME type for a URL path, chosen by its extension ("application/octet-stream" if unknown).
std::string_view mime_type(std::string_view path);

struct AssetResponse {
  int status = 404;
  std::string reason;                                        // "OK", "Not Found", ...
  std::string content_type;                                  // with charset for text types
  std::vector<std::pair<std::string, std::string>> headers;  // extra response headers
  std::string body;
};

// Serves `path` (the URL path, query and fragment allowed and ignored) from `table`. A path of
// "/" or "" means "/index.html". Every answer, including 404, carries the content security policy.
AssetResponse serve_asset(std::span<const EmbeddedFile> table, std::string_view path);

// The bridge script text (decompressed once).
const std::string& bridge_script();

}  // namespace qelmar::desktop
