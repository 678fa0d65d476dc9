#pragma once
// Content-addressed mirrors: any static HTTPS server or folder that holds packages under
// "sha256/<first two hex digits>/<64 hex digits>" (lower case) below a base address. A package
// from a mirror needs no trust of its own: it is verified against the catalog's size and digest
// like one from the vendor.

#include <filesystem>
#include <string>
#include <string_view>

#include "core/error/error.hpp"

namespace qelmar {

// "sha256/ab/ab12…" for a digest (lower-cased); the digest must pass is_sha256_hex
// (core/model/identifier.hpp).
std::string mirror_relative_path(std::string_view sha256);

// A mirror's base address as the user wrote it, checked: it begins with exactly "https://" (with
// a host) or "file://" (naming a local absolute folder); trailing slashes are dropped.
// UnsupportedUrl with the text otherwise.
Result<std::string> normalize_mirror_base(std::string_view text);

// The base of a local folder used as a mirror ("file://" + the absolute path, with the
// characters a file URL cannot hold as they are percent-encoded).
std::string file_mirror_base(const std::filesystem::path& folder);

// The package's address under a (normalized) base: base + "/" + mirror_relative_path.
std::string mirror_package_url(std::string_view base, std::string_view sha256);

// How a mirror is named to the user: the host (and port) of an https base, the folder of a
// file base.
std::string mirror_display_name(std::string_view base);

}  // namespace qelmar
