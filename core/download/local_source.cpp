#include "core/download/local_source.hpp"

#include <string>
#include <system_error>

namespace qelmar {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%XX" becomes its byte; a "%" not followed by two hexadecimal digits stays as it is.
std::string percent_decode(std::string_view text) {
  std::string decoded;
  decoded.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      int high = hex_value(text[i + 1]);
      int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        decoded += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    decoded += text[i];
  }
  return decoded;
}

// The path of a file URL with an empty or "localhost" host; nothing for another host, a URL
// without a path, or a host that is not a plain name.
std::optional<std::filesystem::path> file_url_path(std::string_view url) {
  constexpr std::string_view scheme = "file://";
  if (url.size() < scheme.size() || url.substr(0, scheme.size()) != scheme) return std::nullopt;
  std::string_view rest = url.substr(scheme.size());
  // Query and fragment are not part of the path.
  rest = rest.substr(0, rest.find_first_of("?#"));
  const size_t slash = rest.find('/');
  std::string_view host = rest.substr(0, slash);
  if (slash == std::string_view::npos) return std::nullopt;
  if (!host.empty() && host != "localhost") return std::nullopt;
  std::string path = percent_decode(rest.substr(slash));
  if (path.find('\0') != std::string::npos) return std::nullopt;
  return std::filesystem::path(path);
}

}  // namespace

std::optional<std::filesystem::path> local_source(std::string_view url) {
  std::error_code ec;
  std::filesystem::path as_path(url);
  if (!url.empty() && url.find('\0') == std::string_view::npos &&
      std::filesystem::is_regular_file(as_path, ec)) {
    return as_path;
  }
  return file_url_path(url);
}

std::filesystem::path partial_path(const std::filesystem::path& destination) {
  return std::filesystem::path(destination.native() + ".part");
}

}  // namespace qelmar
