#pragma once
// The update manifest served by the update endpoint:
//   {"version": "v0.1.6", "notes": "...", "pub_date": "2026-01-02T03:04:05Z",
//    "platforms": {"darwin-aarch64": {"url": "https://...", "signature": "<Base64>"}}}
// or the same with `url` and `signature` at the top level instead of `platforms`.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/error.hpp"
#include "core/update/semver.hpp"

namespace qelmar {

inline constexpr std::string_view deserialize_error_prefix =
    "failed to deserialize update response: ";
inline constexpr std::string_view url_not_set_error =
    "the `url` field was not set on the updater response";
inline constexpr std::string_view url_not_https_error =
    "the `url` field of the updater response is not an https address";
inline constexpr std::string_view signature_not_set_error =
    "the `signature` field was not set on the updater response";

// The implicit moves are noexcept as the members' are; the check's throw is in nlohmann::json.
// NOLINTNEXTLINE(bugprone-exception-escape)
struct UpdateManifest {
  SemVer version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;  // RFC 3339, as received
  std::string url;
  std::string signature;       // Base64 text of a minisign signature file
  nlohmann::ordered_json raw;  // the manifest as received, keys in their order
};

// Reads a manifest body with the strict JSON reader (a repeated key, a byte-order mark or
// trailing content is refused). `platform_keys` are the `platforms` members to look for, in
// order; without a match the top-level `url` and `signature` are used; the `url` must begin with
// "https://". Failures carry the texts above as their detail: Json for what cannot be read
// (deserialize_error_prefix), NotFound for a missing `url` or `signature`, UnsupportedUrl for
// one that is not https.
Result<UpdateManifest> read_update_manifest(std::string_view body,
                                            const std::vector<std::string>& platform_keys);

// True when `text` is an RFC 3339 date-time ("2026-01-02T03:04:05.5+08:00").
bool is_rfc3339(std::string_view text);

}  // namespace qelmar
