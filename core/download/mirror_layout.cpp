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

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

bool is_sha256_hex(std::string_view text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), is_hex);
}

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
  const bool has_blank = std::any_of(base.begin(), base.end(), [](char c) {
    return static_cast<unsigned char>(c) <= ' ' || c == '?' || c == '#';
  });
  if (!has_blank && starts_with(base, kHttps)) {
    const std::string_view host = std::string_view(base).substr(kHttps.size());
    if (!host.empty() && host.front() != '/') return base;
  } else if (!has_blank && starts_with(base, kFile)) {
    // A file base names a local folder: "file:///srv/mirror" or "file://localhost/srv/mirror".
    auto folder = local_source(base + "/");
    if (folder && folder->is_absolute()) return base;
  }
  return fail(CoreError::unsupported_url(std::string(text)));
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
