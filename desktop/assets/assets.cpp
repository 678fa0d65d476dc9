/*
 * Answers URL paths from a table of Brotli-compressed files held in memory. A request loses its
 * query and fragment, is matched exactly against the table, and the file found is decompressed
 * anew for that answer and typed by its extension. The bridge script goes through the same
 * decompression, but its text is kept after the first call.
 */
#include "desktop/assets/assets.hpp"

#include <brotli/decode.h>

#include <array>
#include <memory>

#include "desktop/config.hpp"

namespace qelmar::desktop {
namespace {

struct DecoderDeleter {
  void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};

// Looks only at the last path segment, so a dot in a directory name does not count: "/a.b/c" has
// no extension.
std::string_view extension(std::string_view path) {
  auto slash = path.rfind('/');
  auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
}

std::string_view strip_query(std::string_view path) {
  auto end = path.find_first_of("?#");
  return end == std::string_view::npos ? path : path.substr(0, end);
}

}  // namespace

bool decompress(const EmbeddedFile& file, std::string& out) {
  std::unique_ptr<BrotliDecoderState, DecoderDeleter> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!state) return false;
  // The buffer gets its full size first because the decoder writes straight into it; it must not
  // be resized while next_out points into it.
  out.assign(file.size, '\0');
  size_t available_in = file.compressed.size();
  const uint8_t* next_in = file.compressed.data();
  size_t available_out = out.size();
  uint8_t* next_out = reinterpret_cast<uint8_t*>(out.data());
  // The recorded size is exact: a stream that wants more room than that is refused.
  auto result = BrotliDecoderDecompressStream(state.get(), &available_in, &next_in, &available_out,
                                              &next_out, nullptr);
  // Success means the stream reached its end; no room left means it was not shorter than recorded,
  // and no input left means nothing follows it. On false, `out` may hold partial data.
  return result == BROTLI_DECODER_RESULT_SUCCESS && available_out == 0 && available_in == 0;
}

std::string_view mime_type(std::string_view path) {
  struct Kind {
    std::string_view ext, type;
  };
  // The count must equal the number of rows: a spare, empty row would match paths without an
  // extension and give them an empty type.
  static constexpr std::array<Kind, 14> kinds{{
      {"html", "text/html; charset=utf-8"},
      {"htm", "text/html; charset=utf-8"},
      {"js", "text/javascript; charset=utf-8"},
      {"mjs", "text/javascript; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},
      {"json", "application/json"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"svg", "image/svg+xml"},
      {"ico", "image/x-icon"},
      {"webp", "image/webp"},
      {"woff2", "font/woff2"},
      {"txt", "text/plain; charset=utf-8"},
  }};
  auto ext = extension(strip_query(path));
  for (const auto& kind : kinds) {
    // Equal lengths keep the index valid in both texts. Only the path's letters are lowered, so
    // "JS" matches "js", and extensions in the table must be lower case.
    if (kind.ext.size() == ext.size()) {
      bool same = true;
      for (std::size_t i = 0; i < ext.size() && same; ++i) {
        char c = ext[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        same = c == kind.ext[i];
      }
      if (same) return kind.type;
    }
  }
  return "application/octet-stream";
}

AssetResponse serve_asset(std::span<const EmbeddedFile> table, std::string_view path) {
  AssetResponse response;
  // Headers are set before the lookup so that the 404 and 500 answers carry them as well.
  response.headers.emplace_back("Content-Security-Policy", std::string(content_security_policy()));
  response.headers.emplace_back("X-Content-Type-Options", "nosniff");
  path = strip_query(path);
  // Runs after the query is removed, so "/?x=1" also leads to the index page.
  if (path.empty() || path == "/") path = "/index.html";
  for (const auto& file : table) {
    if (file.path != path) continue;
    if (!decompress(file, response.body)) {
      // Drops whatever a failed decompression left in the body.
      response.body.clear();
      response.status = 500;
      response.reason = "Internal Server Error";
      response.content_type = "text/plain; charset=utf-8";
      return response;
    }
    response.status = 200;
    response.reason = "OK";
    response.content_type = std::string(mime_type(path));
    return response;
  }
  // The status is still the 404 that AssetResponse starts with.
  response.reason = "Not Found";
  response.content_type = "text/plain; charset=utf-8";
  response.body = "not found";
  return response;
}

const std::string& bridge_script() {
  static const std::string script = [] {
    std::string text;
    for (const auto& file : bridge_files()) {
      if (file.path == "/bridge.js" && decompress(file, text)) return text;
    }
    // A missing or corrupt script gives an empty text, which is then kept like a good one.
    return std::string();
  }();
  return script;
}

}  // namespace qelmar::desktop
