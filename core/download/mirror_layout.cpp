/*
 * Maps a mirror's base address and a package digest to the address where the package lies, and
 * back to a name fit for display. Bases pass through normalization first, which fixes the scheme
 * and drops trailing slashes, so that joining with "/" gives one separator. File bases are checked
 * and displayed through local_source, so they follow the same decoding rules as a download.
 */
#include "core/download/mirror_layout.hpp"

#include <algorithm>

#include "core/download/local_source.hpp"

namespace qelmar {
namespace {

constexpr std::string_view kHttps = "https://";
constexpr std::string_view kFile = "file://";

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

}  // namespace

std::string mirror_relative_path(std::string_view sha256) {
  std::string digest(sha256);
  for (char& c : digest) {
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  }
  return "sha256/" + digest.substr(0, 2) + "/" + digest;
}

Result<std::string> normalize_mirror_base(std::string_view text) {
  std::string base(text);
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  // A folder's name may hold blanks; an address may not. Neither takes a query or fragment.
  const auto refused = [](bool blanks_allowed) {
    return [blanks_allowed](char c) {
      // As a signed char, a UTF-8 byte above 0x7f would be negative and be refused as a control
      // character.
      const auto byte = static_cast<unsigned char>(c);
      return byte < ' ' || byte == 0x7f || (byte == ' ' && !blanks_allowed) || c == '?' || c == '#';
    };
  };
  if (starts_with(base, kHttps) && std::none_of(base.begin(), base.end(), refused(false))) {
    const std::string_view host = std::string_view(base).substr(kHttps.size());
    if (!host.empty() && host.front() != '/') return base;
  } else if (starts_with(base, kFile) && std::none_of(base.begin(), base.end(), refused(true))) {
    // A file base names a local folder: "file:///srv/mirror" or "file://localhost/srv/mirror".
    auto folder = local_source(base + "/");
    if (folder && folder->is_absolute()) return base;
  }
  return fail(CoreError::unsupported_url(std::string(text)));
}

std::string file_mirror_base(const std::filesystem::path& folder) {
  std::string base(kFile);
  for (const char c : folder.string()) {
    // A literal "%" must be encoded too, or a folder named "a%20b" would later decode to "a b".
    // Blanks stay, as file bases may hold them.
    if (c == '%' || c == '?' || c == '#' || static_cast<unsigned char>(c) < ' ') {
      static constexpr char kHex[] = "0123456789ABCDEF";
      const auto byte = static_cast<unsigned char>(c);
      base += '%';
      // The high four bits come first: "#" is 0x23 and becomes "%23".
      base += kHex[byte >> 4];
      base += kHex[byte & 0xf];
    } else {
      base += c;
    }
  }
  while (base.size() > kFile.size() + 1 && base.back() == '/') base.pop_back();
  return base;
}

std::string mirror_package_url(std::string_view base, std::string_view sha256) {
  return std::string(base) + "/" + mirror_relative_path(sha256);
}

std::string mirror_display_name(std::string_view base) {
  if (starts_with(base, kHttps)) {
    std::string_view rest = base.substr(kHttps.size());
    return std::string(rest.substr(0, rest.find('/')));
  }
  if (auto folder = local_source(std::string(base) + "/")) {
    auto text = folder->string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
  }
  return std::string(base);
}

}  // namespace qelmar
