#pragma once
// Release manifests ("installer.json"): the current version of an item and its package per
// operating system, and the reader that turns the macOS package into a LatestRelease.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/catalog/document_trust.hpp"
#include "core/error/error.hpp"
#include "core/http/http_client.hpp"
#include "core/model/catalog.hpp"

namespace qelmar {

// The only manifest format this program reads.
inline constexpr std::string_view kInstallerManifestSchema = "varnel-installer/v1";

// One package of a manifest. Its keys are camelCase: downloadUrl (only this name), previewUrl
// or preview_url, sizeBytes or size_bytes, sha256; giving both names of one key is a repeated
// key.
struct LatestArtifact {
  std::string download_url;
  std::optional<std::string> preview_url;
  std::optional<std::uint64_t> size_bytes;
  std::optional<std::string> sha256;

  bool operator==(const LatestArtifact&) const = default;
};

struct LatestManifest {
  std::string schema;
  std::string version;
  std::optional<LatestArtifact> windows;
  std::optional<LatestArtifact> macos;

  bool operator==(const LatestManifest&) const = default;
};

// Reads a manifest document strictly (repeated keys, byte-order mark, trailing content, null
// where not allowed and numbers outside their width are errors; unknown keys are ignored).
// Failures are Json; the schema tag is not checked here.
Result<LatestManifest> latest_manifest_from_json_text(std::string_view text);

// The release of `artifact`: fails with InvalidCatalog for a schema tag other than
// "varnel-installer/v1", then with the latest-release rule's error.
Result<LatestRelease> latest_release_from_artifact(std::string manifest_url,
                                                   LatestManifest manifest,
                                                   LatestArtifact artifact);

class LatestManifestProvider {
 public:
  // The caller builds the client with the timeout it wants.
  LatestManifestProvider(std::string url, HttpClient client);

  // Requires a signature (url + ".minisig") checked by `trust` before the manifest is parsed.
  void require_signature(DocumentTrust trust) { trust_ = std::move(trust); }

  // One GET of the manifest: transport failures, a status from 400 to 599 and a body that is
  // not a manifest are Http; no macOS artifact is InvalidCatalog (checked before the schema
  // tag); then latest_release_from_artifact.
  Result<LatestRelease> load_macos();

  const std::string& url() const noexcept { return url_; }

 private:
  std::string url_;
  HttpClient client_;
  std::optional<DocumentTrust> trust_;
};

}  // namespace qelmar
