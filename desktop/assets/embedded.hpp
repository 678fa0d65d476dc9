#pragma once
// Files compiled into the executable by tools/embed.cpp, stored Brotli-compressed.

#include <cstddef>
#include <span>
#include <string_view>

namespace qelmar::desktop {

struct EmbeddedFile {
  std::string_view path;                      // URL path, e.g. "/index.html"
  std::span<const unsigned char> compressed;  // Brotli stream
  std::size_t size;                           // size after decompression
};

// The page files served to the window (/index.html, /assets/..., /brand-logo.png).
std::span<const EmbeddedFile> page_files();
// The bridge script injected into every page at document start (/bridge.js).
std::span<const EmbeddedFile> bridge_files();

}  // namespace qelmar::desktop
