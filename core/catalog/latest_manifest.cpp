/*
 * Turns a release manifest in JSON into a LatestRelease for its macOS package. load_macos()
 * fetches the document, checks its signature when trust is set, parses it into a LatestManifest,
 * and only then picks the artifact and checks the schema tag and the release's rules. The field
 * readers share find(), which returns a pointer into the parsed JSON, and the first failing field
 * ends the reading. latest_release_from_artifact() enters at the last step, for a caller that
 * already holds a manifest and an artifact.
 */
#include "core/catalog/latest_manifest.hpp"

#include <nlohmann/json.hpp>

#include "core/catalog/http_catalog_provider.hpp"
#include "core/catalog/response_body.hpp"
#include "core/model/strict_json.hpp"

namespace qelmar {

namespace {

using Json = nlohmann::json;

CoreError missing(std::string_view key) {
  return CoreError::json("missing field `" + std::string(key) + "`");
}
CoreError wrong_type(std::string_view key, std::string_view expected) {
  return CoreError::json("invalid type for `" + std::string(key) + "`: expected " +
                         std::string(expected));
}

// The value of `name` or of its other spelling `alias`; both present is a repeated key.
Result<const Json*> find(const Json& object, std::string_view name, std::string_view alias = {}) {
  // Presence counts, not value: {"previewUrl": null, "preview_url": "x"} is a duplicate although
  // one of them is null, and the error gives the first spelling. The pointer returned is valid
  // only while `object` lives; nullptr means that neither key is there, which differs from a JSON
  // null.
  const auto first = object.find(name);
  const auto second = alias.empty() ? object.end() : object.find(alias);
  if (first != object.end() && second != object.end()) {
    return fail(CoreError::json("duplicate field `" + std::string(name) + "`"));
  }
  if (first != object.end()) return &*first;
  if (second != object.end()) return &*second;
  return nullptr;
}

Result<std::string> required_text(const Json& object, std::string_view key) {
  auto value = find(object, key);
  QELMAR_CHECK(value);
  // A key that is absent is reported as missing, while an explicit null falls through to the type
  // error, since null is not a string.
  if (*value == nullptr) return fail(missing(key));
  if (!(*value)->is_string()) return fail(wrong_type(key, "a string"));
  return (*value)->get<std::string>();
}

Result<std::optional<std::string>> optional_text(const Json& object, std::string_view key,
                                                 std::string_view alias = {}) {
  auto value = find(object, key, alias);
  QELMAR_CHECK(value);
  // Absent and null both give an empty optional; an empty string is kept as a value.
  if (*value == nullptr || (*value)->is_null()) return std::optional<std::string>();
  if (!(*value)->is_string()) return fail(wrong_type(key, "a string or null"));
  return std::optional<std::string>((*value)->get<std::string>());
}

Result<std::optional<std::uint64_t>> optional_size(const Json& object, std::string_view key,
                                                   std::string_view alias) {
  auto value = find(object, key, alias);
  QELMAR_CHECK(value);
  if (*value == nullptr || (*value)->is_null()) return std::optional<std::uint64_t>();
  // Negative, fractional and too large numbers do not arrive as unsigned integers.
  if (!(*value)->is_number_unsigned()) {
    return fail(wrong_type(key, "an unsigned 64-bit integer or null"));
  }
  return std::optional<std::uint64_t>((*value)->get<std::uint64_t>());
}

Result<LatestArtifact> read_artifact(const Json& value, std::string_view key) {
  if (!value.is_object()) return fail(wrong_type(key, "an object or null"));
  LatestArtifact artifact;
  // Fields are read in this order, so an artifact with several faults reports the first: a missing
  // downloadUrl hides a negative sizeBytes.
  QELMAR_TRY(artifact.download_url, required_text(value, "downloadUrl"));
  QELMAR_TRY(artifact.preview_url, optional_text(value, "previewUrl", "preview_url"));
  QELMAR_TRY(artifact.size_bytes, optional_size(value, "sizeBytes", "size_bytes"));
  QELMAR_TRY(artifact.sha256, optional_text(value, "sha256"));
  return artifact;
}

Result<std::optional<LatestArtifact>> optional_artifact(const Json& object, std::string_view key) {
  auto value = find(object, key);
  QELMAR_CHECK(value);
  if (*value == nullptr || (*value)->is_null()) return std::optional<LatestArtifact>();
  auto artifact = read_artifact(**value, key);
  QELMAR_CHECK(artifact);
  return std::optional<LatestArtifact>(std::move(*artifact));
}

}  // namespace

Result<LatestManifest> latest_manifest_from_json_text(std::string_view text) {
  auto parsed = parse_strict_json(text);
  QELMAR_CHECK(parsed);
  const Json& root = *parsed;
  if (!root.is_object()) return fail(CoreError::json("invalid type: expected a manifest object"));

  LatestManifest manifest;
  QELMAR_TRY(manifest.schema, required_text(root, "schema"));
  QELMAR_TRY(manifest.version, required_text(root, "version"));
  // A malformed windows entry fails the whole manifest, even for a caller that wants only the
  // macOS package.
  QELMAR_TRY(manifest.windows, optional_artifact(root, "windows"));
  QELMAR_TRY(manifest.macos, optional_artifact(root, "macos"));
  return manifest;
}

namespace {

// Moves the strings out of `artifact`, so the caller's object is spent once the schema has
// matched, even if validate() then fails.
Result<LatestRelease> release_of(std::string manifest_url, const std::string& schema,
                                 std::string version, LatestArtifact& artifact) {
  if (schema != kInstallerManifestSchema) {
    return fail(
        CoreError::invalid_catalog("unsupported installer manifest schema '" + schema + "'"));
  }
  LatestRelease release;
  release.manifest_url = std::move(manifest_url);
  release.version = std::move(version);
  release.download_url = std::move(artifact.download_url);
  release.preview_url = std::move(artifact.preview_url);
  release.sha256 = std::move(artifact.sha256);
  release.size_bytes = artifact.size_bytes;
  QELMAR_CHECK(release.validate());
  return release;
}

}  // namespace

Result<LatestRelease> latest_release_from_artifact(std::string manifest_url,
                                                   LatestManifest manifest,
                                                   LatestArtifact artifact) {
  // `schema` is passed by reference and only `version` is moved, so the tag is still intact when
  // it is compared.
  return release_of(std::move(manifest_url), manifest.schema, std::move(manifest.version),
                    artifact);
}

LatestManifestProvider::LatestManifestProvider(std::string url, HttpClient client)
    : url_(std::move(url)), client_(std::move(client)) {}

Result<LatestRelease> LatestManifestProvider::load_macos() {
  QELMAR_LET(fetched, fetch_document(client_, url_, trust_));
  // fetch_document() was given the same trust_, so the prehash is there whenever this branch runs.
  // The check comes before parsing so that a refused document is never interpreted.
  if (trust_) QELMAR_CHECK(fetch_and_verify_signature(client_, url_, *fetched.prehash, *trust_));
  auto manifest = latest_manifest_from_json_text(fetched.body);
  if (!manifest) return fail(decoding_error(manifest.error()));
  if (!manifest->macos) {
    return fail(CoreError::invalid_catalog("installer manifest has no macos artifact"));
  }
  return release_of(url_, manifest->schema, std::move(manifest->version), *manifest->macos);
}

}  // namespace qelmar
