#pragma once
// The self-update's settings: where to look for updates, the key that signs them, and how this
// build names its platform. The shell fills them from its build settings.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qelmar {

struct UpdateSettings {
  // Manifest addresses, tried in order; they may hold the placeholders below.
  std::vector<std::string> endpoints;
  // Base64 text of a minisign public-key file; empty: no update can be verified.
  std::string public_key;
  // Install mode of the Windows installer; kept for completeness, it has no effect here.
  std::string windows_install_mode = "passive";
  // The running version, compared against the manifest's.
  std::string current_version;
  // Operating-system and processor names that form the platform key ("darwin-aarch64").
  std::string target = "darwin";
  std::string arch = "aarch64";
  // Recorded only by builds that know their bundle type; adds "<key>-<bundle type>" as the
  // first key tried.
  std::optional<std::string> bundle_type;
  // Extra CA file for the update server (demo and test builds only).
  std::filesystem::path extra_ca_file;
};

// `endpoint` with "{{current_version}}", "{{target}}", "{{arch}}" and "{{bundle_type}}" (also
// percent-encoded as %7B%7B...%7D%7D) replaced.
std::string expand_endpoint(std::string_view endpoint, std::string_view current_version,
                            std::string_view target, std::string_view arch,
                            std::string_view bundle_type);

// The user agent of every update request: "qelmar-updater/<running version>".
std::string update_user_agent(const UpdateSettings& settings);

}  // namespace qelmar
