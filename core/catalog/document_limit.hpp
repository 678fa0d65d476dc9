#pragma once
// The most a catalog or release-manifest source may deliver. Real documents are far smaller; a
// source that goes on beyond this (an endless device, a hostile server) is refused instead of
// being read into memory.

#include <cstdint>
#include <string>
#include <string_view>

namespace qelmar {

inline constexpr std::uint64_t kMaxDocumentBytes = std::uint64_t{64} * 1024 * 1024;

// "document too large (more than 64 MiB): <source>"
inline std::string document_too_large(std::string_view source) {
  return "document too large (more than 64 MiB): " + std::string(source);
}

}  // namespace qelmar
